#pragma once
// Starts a program as a user would and waits for it: standard error on a
// pipe (what a console with it redirected would get), no standard input or
// output. Shared by the suite's tests of whole programs.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace brindle::test {

struct ProgramRun {
  DWORD status = 0;
  std::string error;  // what the program wrote to its standard error
  std::chrono::milliseconds took{};
};

// Sets environment variables of this process for as long as it lives, and
// restores their values (or their absence) when it goes.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::vector<std::pair<std::wstring, std::wstring>>& variables) {
    for (const auto& [name, value] : variables) {
      const DWORD size = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
      std::optional<std::wstring> old;
      if (size > 0) {
        old.emplace(size, L'\0');
        old->resize(GetEnvironmentVariableW(name.c_str(), old->data(), size));
      }
      saved_.emplace_back(name, std::move(old));
      SetEnvironmentVariableW(name.c_str(), value.c_str());
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, old] : saved_) SetEnvironmentVariableW(name.c_str(), old ? old->c_str() : nullptr);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
};

// Runs `program` in its own folder with `environment` added to this
// process's own for the run, on the desktop named `desktop` (empty: this
// process's own); a program still running after `limit` fails the test and
// is ended. `no_standard_handles`: started as from the desktop, with no
// standard input, output or error at all (nothing is read back).
inline ProgramRun run_program(const std::filesystem::path& program,
                              const std::vector<std::pair<std::wstring, std::wstring>>& environment = {},
                              std::chrono::milliseconds limit = std::chrono::seconds(60),
                              std::wstring desktop = {}, bool no_standard_handles = false) {
  const ScopedEnvironment scoped(environment);
  ProgramRun result;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return result;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdError = no_standard_handles ? nullptr : write_end;
  if (!desktop.empty()) startup.lpDesktop = desktop.data();
  PROCESS_INFORMATION process{};
  std::wstring command_line = L"\"" + program.native() + L"\"";
  const auto began = std::chrono::steady_clock::now();
  // DETACHED_PROCESS as well: no console to take standard handles from.
  const BOOL created = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr,
                                      no_standard_handles ? FALSE : TRUE, no_standard_handles ? DETACHED_PROCESS : 0,
                                      nullptr, program.parent_path().c_str(), &startup, &process);
  CloseHandle(write_end);
  EXPECT_TRUE(created) << "cannot start " << program;
  if (created) {
    // Read on a thread of its own, so that a program that never ends is
    // ended at the limit.
    std::thread reader([&] {
      char buffer[1024];
      DWORD got = 0;
      while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) result.error.append(buffer, got);
    });
    if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
      ADD_FAILURE() << program << " did not end within " << limit.count() << " ms";
      TerminateProcess(process.hProcess, 99);
      WaitForSingleObject(process.hProcess, INFINITE);
    }
    GetExitCodeProcess(process.hProcess, &result.status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    reader.join();
  }
  result.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  CloseHandle(read_end);
  return result;
}

}  // namespace brindle::test
