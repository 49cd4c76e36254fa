#include "shell/process_end.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace brindle {
namespace {

// Writes `line` to standard error and ends the process with `status`,
// running no destructors and no exit handlers. Without a standard error
// stream the write fails and the line is lost.
[[noreturn]] void end_with(const std::string& line, int status) {
  (void)std::fflush(stdout);
  if (!line.empty()) (void)std::fwrite(line.data(), 1, line.size(), stderr);
  (void)std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace

void end_after_close() { end_with({}, kClosedStatus); }

void end_start_up(std::string_view context, std::string_view error) {
  std::string line(context);
  line.append(": ").append(error).append("\n");
  end_with(line, kStartupFailureStatus);
}

void refuse_start(std::string_view code) {
  std::string line = "startup integrity check failed: ";
  line.append(code).append("; refusing to start\n");
  end_with(line, kRefusalStatus);
}

}  // namespace brindle
