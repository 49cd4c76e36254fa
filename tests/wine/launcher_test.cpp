// The Windows launcher with real child processes: the environment the runtime
// receives, its command line, its standard error, the handles it inherits,
// and launches that fail.

#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bridge/command_line_windows.h"
#include "bridge/launcher.h"
#include "bridge/pipe_io.h"
#include "test_paths.h"

namespace brindle {
namespace {

HANDLE handle_of(const ChildProcess& process) { return reinterpret_cast<HANDLE>(process.native()); }

// Reads the child's report up to its "END" line.
std::vector<std::string> read_report(const PipeEnd& output) {
  std::string text;
  char buffer[4096];
  while (text.find("END\n") == std::string::npos) {
    const PipeResult read = read_some(output, buffer, sizeof buffer);
    if (!read.ok() || read.value() == 0) break;
    text.append(buffer, read.value());
  }
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

// Variables Wine adds to every process it starts; SystemDrive too, but that
// one is whitelisted and the tests set it themselves.
bool added_by_wine(const std::string& name) {
  static const std::set<std::string> names{"WINECONFIGDIR", "WINEDATADIR", "WINEHOMEDIR",   "WINELOADER",
                                           "WINEUSERLOCALE", "WINEUSERNAME", "WINEDLLOVERRIDES"};
  return names.contains(name) || name.starts_with("WINEDLLDIR");
}

std::string utf8(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                      nullptr);
  return out;
}

// The environment child placed where the shell looks for its runtime, under a
// resource folder whose name needs quoting and is not ASCII.
std::filesystem::path placed_child(const std::wstring& folder) {
  const auto resources = test::fresh_folder(folder);
  const auto program = runtime_path(resources);
  std::filesystem::create_directories(program.parent_path());
  std::filesystem::copy_file(test::build_path(BRINDLE_ENVIRONMENT_CHILD), program);
  return program;
}

TEST(WindowsLauncher, RuntimeGetsOnlyTheWhitelistUnderItsSpellingAndNoArguments) {
  // The shell's own environment: PATH spelled "Path", TEMP missing, a value
  // that is not valid UTF-16, non-ASCII values, and variables of its own.
  const std::wstring lone_surrogate = std::wstring(L"C:\\bad") + wchar_t(0xD800);
  const std::vector<std::pair<std::wstring, const wchar_t*>> shell{
      {L"PATH", nullptr},
      {L"Path", L"C:\\windows\\system32;C:\\Tools \u00e9t\u00e9"},
      {L"TEMP", nullptr},
      {L"TMP", L"C:\\tmp\\\u4e34\u65f6"},
      {L"USERPROFILE", L"C:\\users\\J\u00fcrgen \U0001F600"},
      {L"SystemRoot", L"C:\\windows"},
      {L"PATHEXT", L".COM;.EXE;.BAT"},
      {L"ProgramFiles", L"C:\\Program Files"},
      {L"SystemDrive", L"C:"},
      {L"APPDATA", lone_surrogate.c_str()},
      {L"LOCALAPPDATA", L"C:\\users\\local"},
      {L"BRINDLE_GATEWAY_KEY", L"must-not-pass"},
      {L"ComSpec", L"C:\\windows\\system32\\cmd.exe"},
  };
  const auto program = placed_child(L"brindle launcher \u00fc\u6d4b\u8bd5");
  for (const auto& [name, value] : shell) ASSERT_TRUE(SetEnvironmentVariableW(name.c_str(), value) || !value);

  auto launched = launch_runtime(program);
  ASSERT_TRUE(launched.has_value());
  const auto report = read_report(launched->output);

  // Compared as a map: Wine moves SystemDrive and SystemRoot to the end of
  // the child's block, so the order is checked on the block itself elsewhere.
  std::map<std::string, std::string> received;
  std::vector<std::string> header;
  for (const auto& line : report) {
    if (line.starts_with("ENV ")) {
      const auto entry = line.substr(4);
      const auto equals = entry.find('=', 1);
      const auto name = entry.substr(0, equals);
      if (added_by_wine(name)) continue;
      received[name] = entry.substr(equals + 1);
    } else if (line != "END") {
      header.push_back(line);
    }
  }
  EXPECT_EQ(header, (std::vector<std::string>{"ARGC 1", "ARG0 " + utf8(program.native()), "STDERR char"}));
  const std::map<std::string, std::string> expected{
      {"PATH", utf8(L"C:\\windows\\system32;C:\\Tools \u00e9t\u00e9")},
      {"TMP", utf8(L"C:\\tmp\\\u4e34\u65f6")},
      {"USERPROFILE", utf8(L"C:\\users\\J\u00fcrgen \U0001F600")},
      {"SystemRoot", "C:\\windows"},
      {"PATHEXT", ".COM;.EXE;.BAT"},
      {"ProgramFiles", "C:\\Program Files"},
      {"SystemDrive", "C:"},
      {"LOCALAPPDATA", "C:\\users\\local"},
  };
  EXPECT_EQ(received, expected);
  launched->input.reset();
  EXPECT_EQ(WaitForSingleObject(handle_of(launched->process), 10'000), WAIT_OBJECT_0);
}

TEST(WindowsLauncher, NoOtherInheritableHandleReachesTheRuntime) {
  // An inheritable pipe of the shell's: had the child inherited its write end,
  // the read end would not see the pipe broken while the child runs.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));

  const auto program = placed_child(L"brindle launcher handles");
  auto launched = launch_runtime(program);
  ASSERT_TRUE(launched.has_value());
  (void)read_report(launched->output);  // the child has started and is waiting for input
  CloseHandle(write_end);

  DWORD available = 0;
  EXPECT_FALSE(PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  EXPECT_EQ(WaitForSingleObject(handle_of(launched->process), 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the child must still run while the pipe is checked";
  CloseHandle(read_end);
  launched->input.reset();
  EXPECT_EQ(WaitForSingleObject(handle_of(launched->process), 10'000), WAIT_OBJECT_0);
}

TEST(WindowsLauncher, FailedStartsGiveNothing) {
  const auto folder = test::fresh_folder(L"brindle launcher failures");
  std::filesystem::create_directories(folder / L"folder.exe");
  {
    std::FILE* text = _wfopen((folder / L"text.exe").c_str(), L"wb");
    ASSERT_NE(text, nullptr);
    std::fputs("not a program\n", text);
    std::fclose(text);
  }
  const std::vector<std::filesystem::path> programs{
      runtime_path(folder / L"no such folder"),
      folder / L"missing.exe",
      folder / L"text.exe",
      folder / L"folder.exe",
      folder / L"quote\".exe",
  };
  for (const auto& program : programs) {
    EXPECT_FALSE(launch_runtime(program).has_value()) << utf8(program.native());
  }
}

TEST(WindowsLauncher, RuntimePathIsBesideTheResources) {
  EXPECT_EQ(runtime_path(L"C:\\Program Files\\Brindlecrew").native(),
            L"C:\\Program Files\\Brindlecrew\\runtime\\brindle-runtime.exe");
  EXPECT_EQ(runtime_path(L"C:\\Brindlecrew\\").native(), L"C:\\Brindlecrew\\runtime\\brindle-runtime.exe");
}

TEST(WindowsCommandLine, SplitsBackIntoTheProgramAlone) {
  const std::vector<std::wstring> programs{
      L"C:\\runtime\\brindle-runtime.exe",
      L"C:\\Program Files\\Brindle crew\\runtime\\brindle-runtime.exe",
      L"C:\\trailing\\",
      L"C:\\a\\\\b\\\\\\c",
      L"\\\\server\\share\\runtime\\brindle-runtime.exe",
      L"relative dir\\\u6d4b\u8bd5\\x.exe",
      L"C:\\tab\there",
  };
  for (const auto& program : programs) {
    const auto line = program_command_line(program);
    ASSERT_TRUE(line.has_value());
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(line->c_str(), &argc);
    ASSERT_NE(argv, nullptr);
    EXPECT_EQ(argc, 1) << utf8(*line);
    EXPECT_EQ(std::wstring(argv[0]), program) << utf8(*line);
    LocalFree(argv);
  }
  EXPECT_FALSE(program_command_line(L"C:\\a\"b.exe").has_value());
  EXPECT_FALSE(program_command_line(std::wstring(L"C:\\a\0b.exe", 10)).has_value());
}

}  // namespace
}  // namespace brindle
