// Entry of brindlecrew-test, the shell for window tests, page journeys and
// benchmarks. Never installed or packaged. Beyond the product it
//   - takes its wait limits from BRINDLE_TEST_PROBE_LIMIT_MS and
//     BRINDLE_TEST_BRIDGE_LIMIT_MS (defaults compiled in, short);
//   - runs the script in the file named by BRINDLE_TEST_DRIVER in the page
//     once the document has loaded;
//   - offers `test.report` (argument `text`: written as one line to standard
//     output), `test.quit` (ends the process with status 0) and `test.echo`
//     (argument `text`: answered unchanged without the runtime, the
//     baseline of the round-trip benchmark).
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "shell.h"

namespace {

std::chrono::milliseconds limit_from(const char* variable, long fallback) {
  long value = fallback;
  if (const char* text = std::getenv(variable)) {
    const std::string_view view(text);
    long parsed = 0;
    const auto result = std::from_chars(view.data(), view.data() + view.size(), parsed);
    if (result.ec == std::errc() && result.ptr == view.data() + view.size() && parsed > 0) value = parsed;
  }
  return std::chrono::milliseconds(value);
}

std::mutex report_mutex;  // guards standard output between workers

brindle::host::CommandSpec report_command() {
  return {"test.report", "text", typeid(void),
          [](std::string text, const brindle::host::ManagedState&, brindle::host::CommandDone done) {
            for (char& c : text) {
              if (c == '\n' || c == '\r') c = ' ';
            }
            {
              std::lock_guard lock(report_mutex);
              std::fwrite(text.data(), 1, text.size(), stdout);
              std::fputc('\n', stdout);
              std::fflush(stdout);
            }
            done({true, ""});
          }};
}

brindle::host::CommandSpec quit_command() {
  return {"test.quit", "", typeid(void),
          [](std::string, const brindle::host::ManagedState&, brindle::host::CommandDone) {
            {
              std::lock_guard lock(report_mutex);
              std::fflush(stdout);
            }
            _exit(0);
          }};
}

brindle::host::CommandSpec echo_command() {
  return {"test.echo", "text", typeid(void),
          [](std::string text, const brindle::host::ManagedState&, brindle::host::CommandDone done) {
            done({true, std::move(text)});
          }};
}

}  // namespace

int main() {
  std::vector<std::string> scripts;
  if (const char* driver = std::getenv("BRINDLE_TEST_DRIVER"); driver != nullptr && *driver != '\0') {
    std::ifstream in(driver, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "brindlecrew-test: cannot read the driver %s\n", driver);
      return 101;
    }
    std::ostringstream text;
    text << in.rdbuf();
    scripts.push_back(text.str());
  }
  brindle::run_shell(brindle::ShellOptions{
      .probe_limit = limit_from("BRINDLE_TEST_PROBE_LIMIT_MS", BRINDLE_TEST_PROBE_LIMIT_MS),
      .bridge_limit = limit_from("BRINDLE_TEST_BRIDGE_LIMIT_MS", BRINDLE_TEST_BRIDGE_LIMIT_MS),
      .extra_commands = {report_command(), quit_command(), echo_command()},
      .document_end_scripts = std::move(scripts),
  });
}
