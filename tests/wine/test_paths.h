#pragma once
// Paths of the suite's helper programs, handed in by CMake as paths of the
// build machine. The suite runs under Wine, where the build machine's root
// folder is drive Z:; a Windows path is taken as it is.

#include <windows.h>

#include <filesystem>
#include <string>

namespace brindle::test {

inline std::filesystem::path build_path(std::string path) {
  if (!path.empty() && path.front() == '/') {
    for (char& c : path) c = c == '/' ? '\\' : c;
    path.insert(0, "Z:");
  }
  return std::filesystem::path(path);
}

// A fresh, empty folder under the temporary folder, named after `what`.
inline std::filesystem::path fresh_folder(const std::filesystem::path& what) {
  const auto folder = std::filesystem::temp_directory_path() / what;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// True under Wine, whose ntdll exports its version; a few behaviours differ
// there from Windows and the tests say where.
inline bool running_under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace brindle::test
