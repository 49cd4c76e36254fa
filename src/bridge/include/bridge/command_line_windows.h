#pragma once
// The command line of a program started without arguments, formed so that
// CommandLineToArgvW and the C runtimes split it back into the program's path
// alone.

#include <optional>
#include <string>
#include <string_view>

namespace brindle {

// `program` in quotation marks. The first word of a command line is read up
// to the closing quotation mark with no escapes, so spaces and backslashes
// (a trailing one too) stay as they are. Nothing when `program` holds a
// quotation mark or a NUL, which no Windows path can.
[[nodiscard]] std::optional<std::wstring> program_command_line(std::wstring_view program);

}  // namespace brindle
