#include "shell/shell.h"

#include "bridge/bridge_command.h"
#include "bridge/launch_probe.h"
#include "bridge/launcher.h"
#include "bridge/runtime_bridge.h"
#include "configuration.h"
#include "embedded_page.h"
#include "shell/process_end.h"

namespace brindle {
namespace {

// The set-up hook: runs once on the main thread before anything else is
// dispatched, so no page call is served before the bridge is handed over.
Result<void> set_up(host::SetupContext& app, std::chrono::milliseconds probe_limit) {
  auto folder = app.resource_folder();
  if (!folder.ok()) return folder.error();
  // A runtime that cannot be launched stops nothing: every call then gets
  // the not-ready reply.
  std::shared_ptr<RuntimeBridge> bridge = RuntimeBridge::build(launch_runtime(runtime_path(folder.value())));
  if (!bridge) return Error{"cannot start the bridge's threads"};
  const ProbeVerdict verdict = launch_probe(*bridge, probe_limit);
  if (verdict.refuse) refuse_start(verdict.reason_code);
  (void)app.manage(bridge);
  if (!app.has_window(std::string(kMainWindow))) return {};
  return app.show_window(std::string(kMainWindow));
}

}  // namespace

void run_shell(ShellOptions options) {
  // The configuration is a handful of plain values built in a few
  // microseconds with a shallow stack; it needs no thread of its own.
  host::AppConfig config = app_configuration();
  config.hardware_acceleration = options.hardware_acceleration;
  config.memory_savings = options.memory_savings;

  host::Application app(std::move(config), embedded::kShellPage);
  const auto bridge_limit = options.bridge_limit;
  app.add_state_command<RuntimeBridge>(
      "bridge", "request", [bridge_limit](std::string request, RuntimeBridge& runtime, host::CommandDone done) {
        bridge_command(runtime, std::move(request), std::move(done), bridge_limit);
      });
  for (host::CommandSpec& command : options.extra_commands) app.add_command(std::move(command));
  const auto probe_limit = options.probe_limit;
  app.set_setup_hook([probe_limit](host::SetupContext& context) { return set_up(context, probe_limit); });

  const Error error = app.run();
  end_start_up("failed to start Brindlecrew", error.message);
}

// The program's end as the host reports it (shell/process_end.h).
void host::end_process_closed() { end_after_close(); }

void host::end_process_start_failed(std::string_view context, std::string_view error) {
  end_start_up(context, error);
}

}  // namespace brindle
