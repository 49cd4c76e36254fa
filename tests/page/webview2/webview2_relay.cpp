// brindle_webview2_relay: the shell as it runs on Windows, with a browser
// driven from outside standing in for WebView2. It is the shell's own
// start-up (run_shell: the `bridge` command, the set-up hook that launches
// the runtime and runs its probe), the host's application (its workers and
// page-call checks) and the WebView2 engine's shared decisions
// (webview2_channel.h): the script it registers, what it serves, what a
// message becomes. Only the engine's moves across WebView2's COM interfaces
// are replaced, by JSON lines on standard input and output (what goes out
// is written in base64, B(...), so every text leaves byte for byte):
//
//   out {"script":B(TEXT)}      the script the engine registers before the
//                               first navigation; first line, once
//   out {"shown":B(LABEL)}      the set-up hook showed the window
//   in  {"request":URI,"n":N}   a WebResourceRequested event
//   out {"response":N,"status":S,"reason":B(TEXT),"headers":B(TEXT),"body":B(BYTES)}
//                               its answer, headers as CreateWebResourceResponse takes them
//   in  {"message":TEXT,"source":URI}
//                               a WebMessageReceived event: TEXT what
//                               TryGetWebMessageAsString gives, null when the
//                               message was no string; URI its get_Source
//   out {"post":B(JSON)}        PostWebMessageAsJson to the view
//
// Every event runs on the main thread, in arrival order, as WebView2 delivers
// them through the message loop; the set-up hook blocks that thread while it
// runs, as it does there. The end of the input closes the window: the
// process ends with status 0. Lines that are not such objects are ignored.
//
// Built for tests only; the engine is picked at link time: this file's
// make_engine() is linked before the host library, so the library's own
// engine is never pulled in.
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/limits.h"
#include "engine.h"
#include "json/json_text.h"
#include "shell/shell.h"
#include "webview2_channel.h"

namespace brindle::host {
namespace {

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    if (left > 1) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (left > 2) group |= static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kDigits[(group >> 18) & 63]);
    out.push_back(kDigits[(group >> 12) & 63]);
    out.push_back(left > 1 ? kDigits[(group >> 6) & 63] : '=');
    out.push_back(left > 2 ? kDigits[group & 63] : '=');
  }
  return out;
}

// One output line; written on the main thread only.
void write_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// {"<name>":"<text in base64>"}: texts travel as their bytes.
std::string text_member(std::string_view name, std::string_view text) {
  std::string line = "{\"";
  line += name;
  line += "\":\"" + base64(text) + "\"}";
  return line;
}

class RelayEngine final : public Engine {
 public:
  Result<void> start(const AppConfig&) override { return {}; }

  AppOrigin origin() const override { return kWebView2Origin; }

  std::string channel_script() const override { return std::string(webview2_channel_script()); }

  Result<void> create_windows(const AppConfig& config, PageFiles files, const std::string& bridge_script,
                              EngineEvents& events) override {
    events_ = &events;
    files_ = files;
    for (const WindowConfig& window : config.windows) labels_.push_back(window.label);
    write_line(text_member("script", bridge_script));
    return {};
  }

  bool has_window(const std::string& label) const override {
    for (const std::string& known : labels_) {
      if (known == label) return true;
    }
    return false;
  }

  Result<void> show_window(const std::string& label) override {
    if (!has_window(label)) return Error{"no window labelled " + label};
    write_line(text_member("shown", label));
    return {};
  }

  void post_to_main(std::function<void()> task) override {
    {
      std::lock_guard lock(tasks_mutex_);
      tasks_.push_back(std::move(task));
    }
    tasks_ready_.notify_one();
  }

  [[noreturn]] void run_loop() override {
    // Events that arrive while the set-up hook runs wait for the loop, as
    // in the engine's message loop.
    std::thread([this] { read_events(); }).detach();
    events_->on_ready();
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(tasks_mutex_);
        tasks_ready_.wait(lock, [this] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

 private:
  // The input's reader: each line becomes one main-thread task.
  void read_events() {
    std::string line;
    while (std::getline(std::cin, line)) {
      post_to_main([this, line = std::move(line)] { dispatch(line); });
    }
    post_to_main([] {
      std::fflush(stdout);
      std::_Exit(0);
    });
  }

  void dispatch(const std::string& line) {
    json::Wanted members[] = {{"request"}, {"n"}, {"message"}, {"source"}};
    auto& [request, number, message, source] = members;
    const auto root = json::read(line, members);
    if (!root || root->kind != json::Kind::object) return;
    if (request.value && request.value->kind == json::Kind::string && number.value &&
        number.value->kind == json::Kind::number) {
      serve(json::unescape(*request.value), number.value->text);
    } else if (message.value && source.value && source.value->kind == json::Kind::string) {
      std::optional<std::string> posted;
      if (message.value->kind == json::Kind::string) posted = json::unescape(*message.value);
      receive_web_message(*events_, json::unescape(*source.value), std::move(posted),
                          [](std::string json) { write_line(text_member("post", json)); });
    }
  }

  void serve(const std::string& uri, std::string_view number) {
    const WebView2Response answer = webview2_response(files_, uri);
    std::string line = "{\"response\":";
    line += number;
    line += ",\"status\":" + std::to_string(answer.status) + ",\"reason\":\"" + base64(answer.reason) +
            "\",\"headers\":\"" + base64(answer.headers) + "\",\"body\":\"" + base64(answer.body) + "\"}";
    write_line(line);
  }

  EngineEvents* events_ = nullptr;
  PageFiles files_;
  std::vector<std::string> labels_;
  std::mutex tasks_mutex_;  // guards tasks_
  std::condition_variable tasks_ready_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace

std::unique_ptr<Engine> make_engine() { return std::make_unique<RelayEngine>(); }

}  // namespace brindle::host

int main() {
  brindle::run_shell(brindle::ShellOptions{
      .probe_limit = brindle::kProbeLimit,
      .bridge_limit = brindle::kBridgeLimit,
      .extra_commands = {},
      .hardware_acceleration = false,
  });
}
