// A stand-in runtime that reports how it was started, one line each on its
// standard output (UTF-8): "ARGC n", "ARG0 path", "STDERR kind", then
// "ENV name=value" for every variable it received, then "END". It writes a
// line to its standard error too, and exits at the end of its input.

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <string_view>

namespace {

std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                      nullptr);
  return out;
}

void write(HANDLE to, const std::string& text) {
  DWORD put = 0;
  WriteFile(to, text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
}

const char* kind_of(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return "none";
  switch (GetFileType(handle)) {
    case FILE_TYPE_CHAR: return "char";
    case FILE_TYPE_PIPE: return "pipe";
    case FILE_TYPE_DISK: return "disk";
    default: return "unknown";
  }
}

}  // namespace

int wmain() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  write(error, "this line must reach no one\n");

  std::string report;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  report += "ARGC " + std::to_string(argc) + "\n";
  if (argv != nullptr && argc > 0) report += "ARG0 " + utf8(argv[0]) + "\n";
  report += std::string("STDERR ") + kind_of(error) + "\n";
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* at = block; at != nullptr && *at != L'\0';) {
    const std::wstring_view entry(at);
    report += "ENV " + utf8(entry) + "\n";
    at += entry.size() + 1;
  }
  report += "END\n";
  write(out, report);

  char buffer[256];
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0) {
  }
  return 0;
}
