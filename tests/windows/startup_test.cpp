// The windowed start-up program with the cross-built stand-in runtime beside
// it: the probe's verdicts, its refusal with status 78 and the refusal line,
// and a missing runtime that lets start-up go on at once.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge/launcher.h"
#include "test_paths.h"

namespace brindle {
namespace {

struct Run {
  DWORD status = 0;
  std::string error;  // what the program wrote to its standard error
  std::chrono::milliseconds took{};
};

// Starts `program` with standard error on a pipe, waits for it to end.
Run run(const std::filesystem::path& program) {
  Run result;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return result;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdError = write_end;
  PROCESS_INFORMATION process{};
  std::wstring command_line = L"\"" + program.native() + L"\"";
  const auto began = std::chrono::steady_clock::now();
  const BOOL created = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process);
  CloseHandle(write_end);
  EXPECT_TRUE(created);
  if (created) {
    char buffer[1024];
    DWORD got = 0;
    while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) result.error.append(buffer, got);
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &result.status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  result.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  CloseHandle(read_end);
  return result;
}

// An installation: the start-up program with, unless `settings` is null, the
// stand-in runtime in its "runtime" folder, set up by `settings`.
std::filesystem::path install(const std::wstring& name, const char* settings) {
  const auto folder = test::fresh_folder(L"brindle startup " + name);
  const auto program = folder / L"brindle-startup-check.exe";
  std::filesystem::copy_file(test::build_path(BRINDLE_STARTUP_CHECK), program);
  if (settings != nullptr) {
    const auto runtime = runtime_path(folder);
    std::filesystem::create_directories(runtime.parent_path());
    std::filesystem::copy_file(test::build_path(BRINDLE_RUNTIME_SIM), runtime);
    std::ofstream(runtime.parent_path() / L"brindle-runtime.settings", std::ios::binary) << settings;
  }
  return program;
}

TEST(WindowsStartup, ProbeVerdicts) {
  struct Case {
    const wchar_t* name;
    const char* settings;
    DWORD status;
    std::string error;
  };
  const std::vector<Case> table{
      {L"refused", "probe=MANIFEST_SIGNATURE_INVALID\n", 78,
       "startup integrity check failed: MANIFEST_SIGNATURE_INVALID; refusing to start\n"},
      {L"refused crlf", "probe=ARTIFACT_DIGEST_MISMATCH\ncrlf=1\n", 78,
       "startup integrity check failed: ARTIFACT_DIGEST_MISMATCH; refusing to start\n"},
      {L"other code", "probe=RUNTIME_NOT_READY\n", 0, ""},
      {L"lower case", "probe=bound_url_mismatch\n", 0, ""},
      {L"answered", "probe=ok\n", 0, ""},
  };
  for (const auto& [name, settings, status, error] : table) {
    SCOPED_TRACE(settings);
    const auto result = run(install(name, settings));
    EXPECT_EQ(result.status, status);
    EXPECT_EQ(result.error, error);
    EXPECT_LT(result.took, std::chrono::seconds(10)) << "the probe is answered at once";
  }
}

TEST(WindowsStartup, MissingRuntimeGoesOnAtOnce) {
  const auto result = run(install(L"no runtime", nullptr));
  EXPECT_EQ(result.status, 0u);
  EXPECT_EQ(result.error, "");
  EXPECT_LT(result.took, std::chrono::seconds(5));
}

}  // namespace
}  // namespace brindle
