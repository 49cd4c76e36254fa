// Windows pieces of the host: the executable's folder.
#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "engine.h"

namespace brindle::host {

Result<std::filesystem::path> executable_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return Error{"cannot determine the executable's path: error " + std::to_string(GetLastError())};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  std::error_code error;
  const auto real = std::filesystem::canonical(std::filesystem::path(path), error);
  if (error) return Error{"cannot resolve the executable's path: " + error.message()};
  return real.parent_path();
}

}  // namespace brindle::host
