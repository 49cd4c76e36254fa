/*
 * Checks what launch_runtime hands to the child process and what it gives back when a program
 * cannot start. The child is observed from two sides: it reports its own environment and
 * descriptors through bridge calls, and /proc shows where its stderr leads. Several tests change
 * state of this whole process, such as its variables and open descriptors, before the launch,
 * because the child's start is what they examine.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <simdjson.h>

#include <cstdlib>
#include <fstream>

#include "bridge_test_support.h"

namespace brindle::testing {
namespace {

// A temporary folder, removed with its contents at the end of the test.
struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brindle-launch-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
};

// Reads the "result" array of a reply. Strings are taken as they are and other elements go through
// int64_t, so the reply [0,1,2] to "fds" becomes "0", "1", "2". The items are copies because the
// parser, which owns the parsed text, ends with this function.
std::vector<std::string> string_array(std::string_view reply) {
  simdjson::dom::parser parser;
  simdjson::dom::array array;
  EXPECT_EQ(parser.parse(reply.data(), reply.size())["result"].get_array().get(array), simdjson::SUCCESS) << reply;
  std::vector<std::string> items;
  for (simdjson::dom::element item : array) {
    std::string_view text;
    if (item.get_string().get(text) == simdjson::SUCCESS) items.emplace_back(text);
    else items.push_back(std::to_string(int64_t(item)));
  }
  return items;
}

// Restores the named variables of this process when the test ends.
struct SavedEnvironment {
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  explicit SavedEnvironment(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      const char* value = std::getenv(name);
      // The value is copied since a later setenv may invalidate getenv's pointer. Nothing is
      // stored for an unset variable, which keeps it apart from one set to an empty text.
      saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~SavedEnvironment() {
    for (const auto& [name, value] : saved) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
};

TEST(LaunchRuntime, PassesExactlyTheWhitelistedUtf8Variables) {
  // The child environment is built from this process's own.
  const SavedEnvironment saved{"PATH", "HOME", "LANG", "XDG_CONFIG_HOME", "TMPDIR", "Path", "BRINDLE_OUTSIDE",
                               "LD_PRELOAD", "TEMP", "TMP", "USERPROFILE", "SystemRoot", "PATHEXT",
                               "ProgramFiles", "SystemDrive", "APPDATA", "LOCALAPPDATA", "XDG_DATA_HOME",
                               "XDG_CACHE_HOME"};
  ::setenv("PATH", "/usr/bin:/bin", 1);
  ::setenv("HOME", "/home/t\xc3\xa9st", 1);
  ::setenv("LANG", "C.UTF-8", 1);
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  ::setenv("TMPDIR", "/tmp/\xff\xfe", 1);  // not UTF-8: left out
  ::setenv("Path", "/mixed/case", 1);       // POSIX names are exact: left out
  ::setenv("BRINDLE_OUTSIDE", "secret", 1);
  ::setenv("LD_PRELOAD", "", 1);
  // Clears what the machine running the test may have set, so that the expected list is the same
  // everywhere.
  for (const char* unset : {"TEMP", "TMP", "USERPROFILE", "SystemRoot", "PATHEXT", "ProgramFiles", "SystemDrive",
                            "APPDATA", "LOCALAPPDATA", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    ::unsetenv(unset);
  }
  ::setenv("TEMP", "/temp", 1);
  auto bridge = launch_test_bridge();
  const BridgeOutcome outcome = call(*bridge, R"({"id":"env","op":"env","args":{}})");
  // The order counts too: TEMP is set last above but comes second here, so the list does not
  // follow the order of the setenv calls.
  const std::vector<std::string> expected = {
      "PATH=/usr/bin:/bin", "TEMP=/temp", "HOME=/home/t\xc3\xa9st", "XDG_CONFIG_HOME=/cfg", "LANG=C.UTF-8",
  };
  EXPECT_EQ(string_array(outcome.value()), expected);
}

TEST(LaunchRuntime, ChildGetsOnlyItsThreeStandardStreamsAndStderrGoesToTheNullDevice) {
  // Descriptors of the shell without close-on-exec, which must not leak.
  const int plain = ::open("/dev/null", O_RDONLY);
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  auto launched = launch_runtime(test_runtime());
  ASSERT_TRUE(launched);
  // Taken now, because the launched runtime is moved into the bridge below.
  const auto pid = launched->process.native();
  std::error_code error;
  // With the error_code overload a failed read gives an empty path, so the comparison fails
  // instead of an exception ending the test before its descriptors are closed.
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/2", error), "/dev/null");
  auto bridge = RuntimeBridge::build(std::move(launched));
  const BridgeOutcome outcome = call(*bridge, R"({"id":"fds","op":"fds","args":{}})");
  // The runtime leaves out the descriptor it opens to list the folder, so an extra number here is
  // one it inherited.
  EXPECT_EQ(string_array(outcome.value()), (std::vector<std::string>{"0", "1", "2"}));
  ::close(plain);
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

TEST(LaunchRuntime, AnUnstartableProgramGivesNothingAtOnce) {
  TempFolder folder;
  const auto text = folder.path / "not-a-program";
  std::ofstream(text) << "plain text, no interpreter line\n";
  const auto executable_text = folder.path / "executable-text";
  std::ofstream(executable_text) << "plain text, no interpreter line\n";
  ::chmod(executable_text.c_str(), 0755);
  // The cases fail at different points: no file, no execute permission, a file the system cannot
  // execute, a folder, and a runtime path whose parent folder was never created.
  const std::filesystem::path programs[] = {
      folder.path / "missing",
      text,             // not executable
      executable_text,  // executable bit, but no program
      folder.path,      // a folder
      runtime_path(folder.path),
  };
  for (const auto& program : programs) {
    const auto start = Clock::now();
    EXPECT_FALSE(launch_runtime(program).has_value()) << program;
    EXPECT_LT(Clock::now() - start, 2s);  // no wait for anything
  }
}

TEST(LaunchRuntime, StartsTheRuntimeFromTheResourceFolder) {
  TempFolder folder;
  std::filesystem::create_directory(folder.path / "runtime");
  std::filesystem::create_symlink(test_runtime(), runtime_path(folder.path));
  auto bridge = launch_test_bridge(runtime_path(folder.path));
  // No setting file lies beside the link and "echo" has no branch of its own in the runtime, so
  // the request comes back verbatim, which shows that the linked program ran.
  EXPECT_EQ(call(*bridge, R"({"id":"hi","op":"echo","args":{}})").value(), R"({"id":"hi","op":"echo","args":{}})");
}

}  // namespace
}  // namespace brindle::testing
