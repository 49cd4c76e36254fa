// Purpose-built runtimes for the bridge's platform-dependent cases, one
// behaviour per executable (BRINDLE_CHILD_MODE):
//   1  crlf echo: answers each request line with the line itself, ended by
//      CR LF, until the end of its input;
//   2  exits: reads its first request line and exits without an answer;
//   3  deaf: never reads its input; exits after 20 seconds;
//   4  marker: creates the file "launched" beside itself, then reads its
//      input until the end without answering.

#include <windows.h>

#include <string>

namespace {

bool write_all(HANDLE to, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD put = 0;
    if (!WriteFile(to, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &put, nullptr)) return false;
    done += put;
  }
  return true;
}

// The folder of this executable.
std::wstring own_folder() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

}  // namespace

int wmain() {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (BRINDLE_CHILD_MODE == 3) {
    Sleep(20'000);
    return 0;
  }
  if (BRINDLE_CHILD_MODE == 4) {
    CloseHandle(CreateFileW((own_folder() + L"launched").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  std::string pending;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    pending.append(buffer, got);
    std::string replies;
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      if (BRINDLE_CHILD_MODE == 2) return 0;
      if (BRINDLE_CHILD_MODE == 4) {
        pending.erase(0, end + 1);
        continue;
      }
      replies.append(pending, 0, end).append("\r\n");
      pending.erase(0, end + 1);
    }
    if (!replies.empty() && !write_all(out, replies)) return 1;
  }
  return 0;
}
