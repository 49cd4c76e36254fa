#include "bridge/command_line_windows.h"

namespace brindle {

std::optional<std::wstring> program_command_line(std::wstring_view program) {
  if (program.find_first_of(std::wstring_view(L"\"\0", 2)) != std::wstring_view::npos) return std::nullopt;
  std::wstring line;
  line.reserve(program.size() + 2);
  line.append(1, L'"').append(program).append(1, L'"');
  return line;
}

}  // namespace brindle
