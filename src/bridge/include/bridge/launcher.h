#pragma once
// Starting the runtime child: its path, its reduced environment, and the
// launch itself with two pipes. The launch is the only place that creates a
// process; its platform file is picked by CMake.

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/native_handle.h"

namespace brindle {

// What a successful launch hands over: the process, the write end of its
// standard input and the read end of its standard output.
struct LaunchedRuntime {
  ChildProcess process;
  PipeEnd input;
  PipeEnd output;
};

// resource_folder / "runtime" / the runtime's file name ("brindle-runtime",
// with ".exe" on Windows).
[[nodiscard]] std::filesystem::path runtime_path(const std::filesystem::path& resource_folder);

// The names the runtime may receive from the shell's environment, in the
// order they are looked up and passed.
[[nodiscard]] std::span<const std::string_view> runtime_environment_names();

// Looks one variable up in an environment; nothing when it is not set. The
// lookup decides letter-case rules (exact on POSIX, ignoring case on Windows).
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The runtime's whole environment as "NAME=value" entries: for each of
// `names` in order, the looked-up value under the name as written in `names`,
// left out when unset or when the value is not valid UTF-8.
[[nodiscard]] std::vector<std::string> runtime_environment(std::span<const std::string_view> names,
                                                           const EnvironmentLookup& lookup);

// Starts `program` with no arguments, the inherited working folder, the
// filtered environment of the shell, standard input and output on new pipes
// and standard error on the null device; nothing else of the shell is
// inherited. Any failure gives nothing, silently.
[[nodiscard]] std::optional<LaunchedRuntime> launch_runtime(const std::filesystem::path& program);

}  // namespace brindle
