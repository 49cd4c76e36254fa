#pragma once
// The desktop application host: one event loop on the main thread, the
// configured windows with the embedded page in them, named native commands
// that the page calls through `window.__brindle.invoke(command, args)`, and
// managed state handed over once.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>

#include "host/config.h"
#include "host/page_files.h"
#include "result/result.h"

namespace brindle::host {

// How a command call ends: a success fulfils the page's promise with its
// text (a string value); a failure rejects it with its text as message.
using CommandOutcome = Result<std::string, std::string>;

// Ends a command call. Callable exactly once, from any thread; the host
// answers the page on the main thread.
using CommandDone = std::function<void(CommandOutcome)>;

class Application;

// How the process ends. The host never ends it itself: the program that
// links the host defines these two, with its own exit statuses. Both are
// called on the main thread.
// The last window has closed, or the session ends; what had to be let go
// (the web views) is let go.
[[noreturn]] void end_process_closed();
// A set-up hook, window or worker failed: start-up ends with `context`
// ("Failed to setup app") and the error's description.
[[noreturn]] void end_process_start_failed(std::string_view context, std::string_view error);

// The state the set-up hook hands over, kept until the process ends.
struct ManagedState {
  std::shared_ptr<void> value;
  std::type_index type = typeid(void);
};

// What the set-up hook may do with the application.
class SetupContext {
 public:
  virtual ~SetupContext() = default;
  // The folder of the running executable, links resolved.
  [[nodiscard]] virtual Result<std::filesystem::path> resource_folder() const = 0;
  // Hands over the managed state; only the first hand-over counts.
  virtual bool manage_state(ManagedState state) = 0;
  [[nodiscard]] virtual bool has_window(const std::string& label) const = 0;
  // Makes the window visible and gives it the keyboard focus.
  virtual Result<void> show_window(const std::string& label) = 0;

  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return manage_state(ManagedState{std::move(value), typeid(T)});
  }
};

using SetupHook = std::function<Result<void>(SetupContext&)>;

// A command's body: the text argument decoded from the page's argument
// object, the managed state (empty when the command needs none) and the
// completion. Runs on one of the host's worker threads, never the main one.
using CommandHandler = std::function<void(std::string argument, const ManagedState& state, CommandDone done)>;

struct CommandSpec {
  std::string name;
  // The member of the argument object that must hold a string; empty when
  // the command takes no argument.
  std::string argument;
  // The managed state's type the command needs; a call made while no state of
  // this type is managed is refused. typeid(void): none needed.
  std::type_index state_type = typeid(void);
  CommandHandler handler;
};

class Application {
 public:
  Application(AppConfig config, PageFiles files);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  void set_setup_hook(SetupHook hook);
  void add_command(CommandSpec command);

  // A command whose body receives the managed state as a T.
  template <class T>
  void add_state_command(std::string name, std::string argument,
                         std::function<void(std::string, T&, CommandDone)> body) {
    add_command(CommandSpec{std::move(name), std::move(argument), typeid(T),
                            [body = std::move(body)](std::string argument, const ManagedState& state,
                                                     CommandDone done) {
                              body(std::move(argument), *static_cast<T*>(state.value.get()), std::move(done));
                            }});
  }

  // Creates every configured window hidden, starts the workers and calls the
  // set-up hook once the loop is ready, then serves the page until the last
  // window closes, when end_process_closed() ends the process. A failing
  // set-up hook, window or worker ends it through end_process_start_failed
  // with "Failed to setup app". Returns only when the host cannot start at
  // all, with the reason.
  [[nodiscard]] Error run();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brindle::host
