#include "platform.h"

#include <windows.h>

#include <string>

namespace brindle::sim {

namespace {
std::string to_utf8(const wchar_t* text, int length) {
  if (length <= 0) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

bool write_handle(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr)) return false;
    bytes.remove_prefix(written);
  }
  return true;
}
}  // namespace

std::ptrdiff_t read_input(char* buffer, std::size_t capacity) {
  const DWORD want = capacity > (1u << 30) ? (1u << 30) : static_cast<DWORD>(capacity);
  DWORD got = 0;
  if (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, want, &got, nullptr)) return got;
  // A closed pipe is the end of input, not a failure.
  return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

bool input_waiting() {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD available = 0;
  if (PeekNamedPipe(in, nullptr, 0, nullptr, &available, nullptr)) return available > 0;
  // Not a pipe (a file, say): reads never block for long, so say yes; a
  // broken pipe is the end of input, which is ready too.
  return GetFileType(in) != FILE_TYPE_PIPE || GetLastError() == ERROR_BROKEN_PIPE;
}

bool write_output(std::string_view bytes) { return write_handle(GetStdHandle(STD_OUTPUT_HANDLE), bytes); }

void write_nothing() {
  DWORD written = 0;
  (void)WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "", 0, &written, nullptr);
}

bool start_heir(std::chrono::milliseconds hold) {
  const std::wstring self = executable_path(nullptr).native();
  std::wstring command = L"\"" + self + L"\" ";
  for (char c : kHoldArgument) command += static_cast<wchar_t>(c);
  command += L" " + std::to_wstring(hold.count());
  // The standard handles as they came, made inheritable (they normally are).
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
      (void)SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
  }
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(self.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

void write_error(std::string_view bytes) {
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) (void)write_handle(handle, bytes);
}

std::filesystem::path executable_path(const char* argv0) {
  // The narrow argv[0] is in the ANSI code page; the module path is exact.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::filesystem::path(argv0 != nullptr ? argv0 : "");
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::vector<std::pair<std::string, std::string>> environment() {
  std::vector<std::pair<std::string, std::string>> out;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return out;
  for (const wchar_t* p = block; *p != L'\0';) {
    const std::wstring_view entry(p);
    // Entries such as "=C:=C:\\dir" carry a leading '=' that is part of the name.
    const auto eq = entry.find(L'=', 1);
    if (eq != std::wstring_view::npos) {
      out.emplace_back(to_utf8(entry.data(), static_cast<int>(eq)),
                       to_utf8(entry.data() + eq + 1, static_cast<int>(entry.size() - eq - 1)));
    }
    p += entry.size() + 1;
  }
  FreeEnvironmentStringsW(block);
  return out;
}

}  // namespace brindle::sim
