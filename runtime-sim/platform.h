// The few operating-system services the stand-in runtime needs beyond the
// standard library: raw reads and writes on its standard streams, its own
// executable's path, the environment it was given, and thread names.
// One implementation per platform (platform_posix.cpp, platform_windows.cpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brindle::sim {

// Reads whatever standard input has ready, blocking only while nothing is
// ready. Returns the byte count, 0 at the end of input, -1 on a read failure.
[[nodiscard]] std::ptrdiff_t read_input(char* buffer, std::size_t capacity);

// True when standard input has more bytes (or its end) ready to be read at
// once, without blocking.
[[nodiscard]] bool input_waiting();

// Writes all of `bytes` to standard output. False when the pipe is gone.
[[nodiscard]] bool write_output(std::string_view bytes);

// Writes zero bytes to standard output, one write of its own (on Windows
// the reader's ReadFile then succeeds with no bytes).
void write_nothing();

// Starts a copy of this program that inherits the standard streams, as a
// program the runtime runs usually does, and holds them (reading nothing,
// writing nothing) for `hold` before it exits. False when it cannot start.
[[nodiscard]] bool start_heir(std::chrono::milliseconds hold);

// The argument that makes this program such a copy, followed by the time
// to hold in milliseconds.
inline constexpr std::string_view kHoldArgument = "--hold-streams";

// Writes all of `bytes` to standard error; failures are ignored.
void write_error(std::string_view bytes);

// The path of the running executable. `argv0` is preferred when it names a
// path (it is the path the parent launched, links included); otherwise the
// platform's own record of the executable is used.
[[nodiscard]] std::filesystem::path executable_path(const char* argv0);

// The environment this process received, as UTF-8 name/value pairs.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> environment();

}  // namespace brindle::sim
