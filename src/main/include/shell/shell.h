#pragma once
// The shell's start-up sequence: the application with its one command
// `bridge`, and the set-up hook that brings the runtime up before the main
// window is shown.

#include <chrono>
#include <string>
#include <vector>

#include "host/application.h"

namespace brindle {

struct ShellOptions {
  std::chrono::milliseconds probe_limit;
  std::chrono::milliseconds bridge_limit;
  // Commands beyond `bridge`; the product has none.
  std::vector<host::CommandSpec> extra_commands;
  // Compositing in the web view; off in the product (it saves memory).
  bool hardware_acceleration = false;
  // All on in the product; the test build can switch each off.
  host::AppConfig::MemorySavings memory_savings{};
};

// Runs the shell. Never returns: the process ends with 0 after the window is
// closed, 78 when the launch probe refuses, 101 when start-up fails.
[[noreturn]] void run_shell(ShellOptions options);

}  // namespace brindle
