// Entry of brindlecrew-test, the shell for window tests, page journeys and
// benchmarks. Never installed or packaged. Beyond the product it
//   - takes its wait limits from BRINDLE_TEST_PROBE_LIMIT_MS and
//     BRINDLE_TEST_BRIDGE_LIMIT_MS (defaults compiled in, short);
//   - turns compositing on when BRINDLE_TEST_HARDWARE_ACCELERATION=1 (to
//     measure what switching it off saves);
//   - switches the memory savings named in BRINDLE_TEST_MEMORY_SAVINGS_OFF
//     off (a comma-separated list of `dmabuf`, `jit`, `media`, `gl`,
//     `monitor`), to measure what each saves;
//   - runs the script in the file named by BRINDLE_TEST_DRIVER in the page
//     once the document has loaded (added by this program to each web view
//     as it is put in its window, before its page loads: the product's
//     configuration has no such hook), and then offers that page WebKit's
//     own message handler `benchEcho` (answers its argument unchanged, on
//     the main thread), the floor of the round-trip benchmark; with
//     BRINDLE_TEST_RELAY_CHILD naming a runtime, also `benchRelay`, which
//     relays each message as a line to that runtime (started once, at
//     start) and answers with its reply line, read on the main thread by a
//     GLib watch on the child's output: the simplest design that crosses a
//     process, the baseline of a small `bridge` call;
//   - offers `test.report` (argument `text`: written as one line to standard
//     output; a report starting {"screenshot": answers only once the file
//     ack-<n> for the n-th such report appears in BRINDLE_TEST_SYNC_DIR, so a
//     driver waits for its screenshot; at most 15 s), `test.quit` (ends the process with status 0) and `test.echo`
//     (argument `text`: answered unchanged without the runtime, the
//     baseline of the round-trip benchmark), and `test.stall` (answers the
//     longest time in whole milliseconds that the main loop went without
//     dispatching since the previous `test.stall`, and starts a new reading;
//     measured from a driver's first `test.stall` on, so that a driver that
//     reads no stall leaves the main loop as the product's).
#include <glib.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <charconv>
#include <deque>
#include <filesystem>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "shell/process_end.h"
#include "shell/shell.h"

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
std::atomic<int> screenshots{0};

// Waits until the journey script has captured the latest screenshot.
void wait_for_capture() {
  const char* dir = std::getenv("BRINDLE_TEST_SYNC_DIR");
  const int number = ++screenshots;
  if (dir == nullptr || *dir == '\0') return;
  const std::filesystem::path ack = std::filesystem::path(dir) / ("ack-" + std::to_string(number));
  for (int waited = 0; waited < 1500 && !std::filesystem::exists(ack); ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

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
            if (text.starts_with("{\"screenshot\":")) wait_for_capture();
            done(std::string());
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
            done(std::move(text));
          }};
}

// A 5 ms timer on the main loop: the longest gap between two of its ticks,
// less the period, is the longest stall of the loop. Written on the main
// thread, read and reset by `test.stall` on a worker.
constexpr gint64 kTickMicros = 5'000;
std::atomic<gint64> last_tick{0};
std::atomic<gint64> worst_stall{0};

gboolean stall_tick(gpointer) {
  const gint64 now = g_get_monotonic_time();
  const gint64 previous = last_tick.exchange(now);
  if (previous != 0) {
    const gint64 stall = now - previous - kTickMicros;
    gint64 worst = worst_stall.load();
    while (stall > worst && !worst_stall.compare_exchange_weak(worst, stall)) {
    }
  }
  return G_SOURCE_CONTINUE;
}

std::once_flag stall_ticking;

brindle::host::CommandSpec stall_command() {
  return {"test.stall", "", typeid(void),
          [](std::string, const brindle::host::ManagedState&, brindle::host::CommandDone done) {
            // The first call starts the timer (on the main loop: GLib's
            // sources attach from any thread) and answers 0.
            std::call_once(stall_ticking, [] { g_timeout_add(static_cast<guint>(kTickMicros / 1000), stall_tick, nullptr); });
            done(std::to_string(worst_stall.exchange(0) / 1000));
          }};
}

// The relay of `benchRelay`: the child's input, the watch's channel on its
// output, and the replies waiting, oldest first. The child answers in the
// order it is asked (the echo runtime does), so each line it writes
// settles the oldest. Main thread only.
struct Relay {
  int input = -1;
  GIOChannel* output = nullptr;
  std::deque<std::pair<WebKitScriptMessageReply*, JSCContext*>> waiting;
};
Relay relay;

gboolean relay_read(GIOChannel* channel, GIOCondition, gpointer) {
  for (;;) {
    gchar* line = nullptr;
    gsize length = 0;
    const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
    if (status != G_IO_STATUS_NORMAL) {
      g_free(line);
      if (status == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
      std::fprintf(stderr, "brindlecrew-test: the relay's child closed its output\n");
      return G_SOURCE_REMOVE;
    }
    if (relay.waiting.empty()) {
      g_free(line);
      continue;
    }
    auto [reply, context] = relay.waiting.front();
    relay.waiting.pop_front();
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = '\0';
    JSCValue* value = jsc_value_new_string(context, line);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
    g_free(line);
  }
}

gboolean relay_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  gchar* text = jsc_value_to_string(value);
  std::string line(text);
  g_free(text);
  line += '\n';
  for (std::size_t written = 0; written < line.size();) {
    const ssize_t n = write(relay.input, line.data() + written, line.size() - written);
    if (n <= 0) {
      webkit_script_message_reply_return_error_message(reply, "the relay's child takes no input");
      return TRUE;
    }
    written += static_cast<std::size_t>(n);
  }
  relay.waiting.emplace_back(webkit_script_message_reply_ref(reply),
                             JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));
  return TRUE;
}

bool start_relay(const char* child) {
  gchar* argv[] = {const_cast<gchar*>(child), nullptr};
  int output = -1;
  GError* error = nullptr;
  if (!g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &relay.input,
                                &output, nullptr, &error)) {
    std::fprintf(stderr, "brindlecrew-test: cannot start the relay's child %s: %s\n", child, error->message);
    g_error_free(error);
    return false;
  }
  relay.output = g_io_channel_unix_new(output);
  g_io_channel_set_encoding(relay.output, nullptr, nullptr);
  g_io_channel_set_flags(relay.output, G_IO_FLAG_NONBLOCK, nullptr);
  g_io_add_watch(relay.output, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), relay_read, nullptr);
  return true;
}

// The driver script, read once at start; empty without one.
std::string driver_script;

// Emission hook of GtkContainer::add: a web view put in its window gets the
// driver as a document-end script of the top frame. The engine adds the view
// before it loads the page, so the script runs in the first document too.
gboolean add_driver(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (count < 2) return TRUE;
  auto* child = g_value_get_object(&values[1]);
  if (!WEBKIT_IS_WEB_VIEW(child)) return TRUE;
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(child));
  WebKitUserScript* script =
      webkit_user_script_new(driver_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // WebKit's own handler beside the shell's channel, the floor that the
  // round-trip benchmark holds a small `bridge` call against, measured in
  // the same page: the argument comes back as it is.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "benchEcho", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::benchEcho",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer) -> gboolean {
                     webkit_script_message_reply_return_value(reply, value);
                     return TRUE;
                   }),
                   nullptr);
  if (relay.output != nullptr) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "benchRelay", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::benchRelay", G_CALLBACK(relay_message), nullptr);
  }
  return TRUE;
}

void inject_driver(std::string script) {
  driver_script = std::move(script);
  g_type_class_ref(GTK_TYPE_CONTAINER);
  g_type_ensure(WEBKIT_TYPE_WEB_VIEW);
  g_signal_add_emission_hook(g_signal_lookup("add", GTK_TYPE_CONTAINER), 0, add_driver, nullptr, nullptr);
}

brindle::host::AppConfig::MemorySavings memory_savings() {
  brindle::host::AppConfig::MemorySavings savings;
  const char* off = std::getenv("BRINDLE_TEST_MEMORY_SAVINGS_OFF");
  std::string_view rest = off == nullptr ? std::string_view() : std::string_view(off);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view name = rest.substr(0, comma);
    if (name == "dmabuf") savings.dmabuf_renderer_off = false;
    else if (name == "jit") savings.javascript_jit_off = false;
    else if (name == "media") savings.media_off = false;
    else if (name == "monitor") savings.memory_monitor_off = false;
    else std::fprintf(stderr, "brindlecrew-test: no memory saving named %.*s\n", static_cast<int>(name.size()), name.data());
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return savings;
}

}  // namespace

int main() {
  if (const char* driver = std::getenv("BRINDLE_TEST_DRIVER"); driver != nullptr && *driver != '\0') {
    std::ifstream in(driver, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "brindlecrew-test: cannot read the driver %s\n", driver);
      return brindle::kStartupFailureStatus;
    }
    std::ostringstream text;
    text << in.rdbuf();
    inject_driver(text.str());
    if (const char* child = std::getenv("BRINDLE_TEST_RELAY_CHILD"); child != nullptr && *child != '\0') {
      if (!start_relay(child)) return brindle::kStartupFailureStatus;
    }
  }
  brindle::run_shell(brindle::ShellOptions{
      .probe_limit = limit_from("BRINDLE_TEST_PROBE_LIMIT_MS", BRINDLE_TEST_PROBE_LIMIT_MS),
      .bridge_limit = limit_from("BRINDLE_TEST_BRIDGE_LIMIT_MS", BRINDLE_TEST_BRIDGE_LIMIT_MS),
      .extra_commands = {report_command(), quit_command(), echo_command(), stall_command()},
      .hardware_acceleration = std::string_view(std::getenv("BRINDLE_TEST_HARDWARE_ACCELERATION") != nullptr
                                                    ? std::getenv("BRINDLE_TEST_HARDWARE_ACCELERATION")
                                                    : "") == "1",
      .memory_savings = memory_savings(),
  });
}
