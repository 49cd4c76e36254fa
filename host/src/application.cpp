#include "host/application.h"

#include <atomic>

#include "engine.h"
#include "engine_policy.h"
#include "page_call.h"
#include "worker_pool.h"

namespace brindle::host {
namespace {

// Workers that run command bodies; a body hands its wait to its own
// machinery and returns, so a few threads serve any number of calls.
constexpr std::size_t kWorkerCount = 4;

// One call in flight: answers the page exactly once, on the main thread,
// and rejects a call whose body dropped its completion unanswered.
class CallSlot {
 public:
  CallSlot(Engine& engine, std::unique_ptr<PageReply> reply) : engine_(engine), reply_(std::move(reply)) {}
  CallSlot(const CallSlot&) = delete;
  CallSlot& operator=(const CallSlot&) = delete;
  ~CallSlot() {
    if (!answered_.exchange(true)) deliver(Failure{std::string("command ended without an answer")});
  }

  void answer(CommandOutcome outcome) {
    if (answered_.exchange(true)) return;
    deliver(std::move(outcome));
  }

 private:
  void deliver(CommandOutcome outcome) {
    // shared_ptr because std::function needs a copyable callable.
    auto reply = std::shared_ptr<PageReply>(std::move(reply_));
    engine_.post_to_main([reply, outcome = std::move(outcome)]() mutable {
      if (outcome.ok()) {
        reply->resolve(std::move(outcome).value());
      } else {
        reply->reject(std::move(outcome).error());
      }
    });
  }

  Engine& engine_;
  std::unique_ptr<PageReply> reply_;
  std::atomic<bool> answered_{false};
};

}  // namespace

struct Application::Impl final : EngineEvents, SetupContext {
  Impl(AppConfig config_value, PageFiles files_value)
      : config(std::move(config_value)), files(files_value), engine(make_engine()) {}

  // EngineEvents
  void on_ready() override {
    // Before the hook, so that a failure ends start-up before anything is
    // launched or shown.
    if (const Result<void> started = workers.start(kWorkerCount, "brindle-worker"); !started.ok()) {
      fail_setup(started.error().message);
    }
    if (!hook) return;
    const Result<void> status = hook(*this);
    if (!status.ok()) fail_setup("error encountered during setup hook: " + status.error().message);
  }

  [[noreturn]] void on_start_failed(const std::string& error) override { fail_setup(error); }

  [[noreturn]] static void fail_setup(const std::string& error) {
    end_process_start_failed("Failed to setup app", error);
  }

  // The message is checked and decoded on a worker: a large one would hold
  // up the main thread in proportion to its size.
  void on_page_call(std::string source, std::optional<std::string> message,
                    std::unique_ptr<PageReply> reply) override {
    auto slot = std::make_shared<CallSlot>(*engine, std::move(reply));
    workers.submit([this, source = std::move(source), message = std::move(message), slot,
                    current = state]() mutable {
      auto call = accept_page_message(engine->origin(), source,
                                      message ? std::optional<std::string_view>(*message) : std::nullopt, token,
                                      commands);
      message.reset();
      if (!call.ok()) {
        slot->answer(Failure{call.error().message});
        return;
      }
      const CommandSpec& command = *call.value().command;
      if (command.state_type != typeid(void) && (!current.value || current.type != command.state_type)) {
        slot->answer(Failure{"state not managed for command " + command.name});
        return;
      }
      CommandDone done = [slot](CommandOutcome outcome) { slot->answer(std::move(outcome)); };
      command.handler(std::move(call).value().argument, current, std::move(done));
    });
  }

  // SetupContext
  Result<std::filesystem::path> resource_folder() const override { return executable_folder(); }

  bool manage_state(ManagedState value) override {
    if (state.value) return false;
    state = std::move(value);
    return true;
  }

  bool has_window(const std::string& label) const override { return engine->has_window(label); }

  Result<void> show_window(const std::string& label) override { return engine->show_window(label); }

  AppConfig config;
  PageFiles files;
  std::unique_ptr<Engine> engine;
  SetupHook hook;
  // Registered before the loop runs and only read afterwards, by workers too.
  std::vector<CommandSpec> commands;
  std::string token = make_call_token();
  // Set once by the set-up hook on the main thread, before any call is
  // dispatched; each call takes a copy there.
  ManagedState state;
  // Started before the set-up hook; lives as long as the process.
  WorkerPool workers;
};

Application::Application(AppConfig config, PageFiles files)
    : impl_(std::make_unique<Impl>(std::move(config), files)) {}

Application::~Application() = default;

void Application::set_setup_hook(SetupHook hook) { impl_->hook = std::move(hook); }

void Application::add_command(CommandSpec command) { impl_->commands.push_back(std::move(command)); }

Error Application::run() {
  Impl& impl = *impl_;
  if (Result<void> started = impl.engine->start(impl.config); !started.ok()) return started.error();
  const std::string bridge_script = page_bridge_script(impl.token, impl.engine->channel_script());
  if (Result<void> created = impl.engine->create_windows(impl.config, impl.files, bridge_script, impl);
      !created.ok()) {
    Impl::fail_setup(created.error().message);
  }
  impl.engine->run_loop();
  // run_loop ends the process itself; were it to return, the end is a close.
  end_process_closed();
}

}  // namespace brindle::host
