// The product's start: the shell with the product's limits and nothing
// else. It takes no arguments and reads no configuration: its behaviour is
// compiled in. Each platform's entry (main_posix.cpp, main_windows.cpp)
// calls it.
#include "product.h"

#include "bridge/limits.h"
#include "shell/shell.h"

namespace brindle {

void run_product() {
  run_shell(ShellOptions{
      .probe_limit = kProbeLimit,
      .bridge_limit = kBridgeLimit,
      .extra_commands = {},
      .hardware_acceleration = false,
      .memory_savings = {},
  });
}

}  // namespace brindle
