// The shell's entry. It takes no arguments and reads no configuration: its
// behaviour is compiled in.
#include "bridge/limits.h"
#include "shell.h"

int main() {
  brindle::run_shell(brindle::ShellOptions{
      .probe_limit = brindle::kProbeLimit,
      .bridge_limit = brindle::kBridgeLimit,
      .extra_commands = {},
      .document_end_scripts = {},
      .hardware_acceleration = false,
  });
}
