// Windows pieces of the host: thread names and the executable's folder.
#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "engine.h"
#include "thread_name.h"

namespace brindle::host {

void name_this_thread(const std::string& name) {
  // SetThreadDescription exists from Windows 10 1607 on; looked up so that
  // an older system merely leaves threads unnamed.
  using Describe = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto describe = reinterpret_cast<Describe>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (describe == nullptr) return;
  const std::wstring wide(name.begin(), name.end());  // thread names are ASCII
  describe(GetCurrentThread(), wide.c_str());
}

Expected<std::filesystem::path> executable_folder() {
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
