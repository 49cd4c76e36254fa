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
#include "run_program.h"
#include "test_paths.h"

namespace brindle {
namespace {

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
    const auto result = test::run_program(install(name, settings));
    EXPECT_EQ(result.status, status);
    EXPECT_EQ(result.error, error);
    EXPECT_LT(result.took, std::chrono::seconds(10)) << "the probe is answered at once";
  }
}

TEST(WindowsStartup, MissingRuntimeGoesOnAtOnce) {
  const auto result = test::run_program(install(L"no runtime", nullptr));
  EXPECT_EQ(result.status, 0u);
  EXPECT_EQ(result.error, "");
  EXPECT_LT(result.took, std::chrono::seconds(5));
}

}  // namespace
}  // namespace brindle
