#include "thread_name/thread_name.h"

#include <windows.h>

#include <string>

namespace brindle {

void name_this_thread(const char* name) {
  // SetThreadDescription exists from Windows 10 1607 on; looked up at run
  // time so that an older system merely leaves threads unnamed.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description == nullptr || name == nullptr) return;
  const int size = MultiByteToWideChar(CP_UTF8, 0, name, -1, nullptr, 0);
  if (size <= 0) return;
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, name, -1, wide.data(), size);
  (void)set_description(GetCurrentThread(), wide.c_str());
}

}  // namespace brindle
