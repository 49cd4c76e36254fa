#pragma once
// The narrow interface between the application and one platform's web-view
// toolkit. One implementation per platform, picked by CMake: gtk/ on Linux,
// webview2/ on Windows.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/application.h"
#include "page_call.h"

namespace brindle::host {

// One page call's answer. Used on the main thread only; an engine answers a
// call that is dropped unanswered with a rejection, never with nothing.
class PageReply {
 public:
  virtual ~PageReply() = default;
  virtual void resolve(std::string text) = 0;
  virtual void reject(std::string message) = 0;
};

// What the engine reports to the application, always on the main thread.
class EngineEvents {
 public:
  virtual ~EngineEvents() = default;
  // The loop runs and every window exists; called once, before anything else
  // is dispatched.
  virtual void on_ready() = 0;
  // A message that arrived on the page channel, with the reply it must
  // receive: `source` the address of the view's document, `message` the
  // text when the page sent a string. Checked by accept_page_message.
  virtual void on_page_call(std::string source, std::optional<std::string> message,
                            std::unique_ptr<PageReply> reply) = 0;
  // Creating a window or its web view failed after `create_windows` had
  // returned (an engine that creates them asynchronously): start-up ends as
  // if `create_windows` had failed. Does not return.
  [[noreturn]] virtual void on_start_failed(const std::string& error) = 0;
};

class Engine {
 public:
  virtual ~Engine() = default;
  // Starts the toolkit. A failure here means the host cannot start at all.
  virtual Result<void> start(const AppConfig& config) = 0;
  // The origin this engine serves the page on; the shared checks take it.
  [[nodiscard]] virtual AppOrigin origin() const = 0;
  // The script expression that yields the page's channel to the host, as
  // `page_bridge_script` takes it.
  [[nodiscard]] virtual std::string channel_script() const = 0;
  // Creates every configured window hidden, its page loading, the bridge
  // script injected before the page's own. An engine may finish this
  // asynchronously; it then calls `on_ready` only once every window and web
  // view exists, or `on_start_failed`.
  virtual Result<void> create_windows(const AppConfig& config, PageFiles files, const std::string& bridge_script,
                                      EngineEvents& events) = 0;
  [[nodiscard]] virtual bool has_window(const std::string& label) const = 0;
  virtual Result<void> show_window(const std::string& label) = 0;
  // Runs `task` on the main thread soon. Callable from any thread.
  virtual void post_to_main(std::function<void()> task) = 0;
  // Runs the loop: `on_ready` first, then events until the last window
  // closes, when the engine lets go of what it must (its web views) and
  // calls end_process_closed() (application.h).
  [[noreturn]] virtual void run_loop() = 0;
};

[[nodiscard]] std::unique_ptr<Engine> make_engine();

// The folder of the running executable with every link resolved.
[[nodiscard]] Result<std::filesystem::path> executable_folder();

}  // namespace brindle::host
