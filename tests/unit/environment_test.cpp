#include "bridge/launcher.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>

namespace brindle {
namespace {

TEST(RuntimeEnvironment, PassesSetUtf8ValuesInWhitelistOrderUnderTheirListedNames) {
  const std::map<std::string, std::string, std::less<>> shell = {
      {"PATH", "/usr/bin:/bin"},
      {"HOME", "/home/\xc3\xa9l\xc3\xa8ve"},        // non-ASCII, valid
      {"TMP", "/tmp/\xff"},                           // not UTF-8
      {"TEMP", "\xc0\xaf"},                           // overlong encoding
      {"LANG", "\xed\xa0\x80"},                       // a surrogate
      {"APPDATA", ""},                                // set but empty
      {"Path", "/mixed/case"},                        // another name here
      {"SECRET_TOKEN", "never"},                      // outside the list
      {"TMPDIR", "/var/tmp"},
  };
  const auto lookup = [&](std::string_view name) -> std::optional<std::string> {
    const auto it = shell.find(name);
    if (it == shell.end()) return std::nullopt;
    return it->second;
  };
  const std::array<std::string_view, 7> names = {"TMPDIR", "PATH", "TEMP", "TMP", "HOME", "APPDATA", "LANG"};
  const std::vector<std::string> expected = {
      "TMPDIR=/var/tmp",
      "PATH=/usr/bin:/bin",
      "HOME=/home/\xc3\xa9l\xc3\xa8ve",
      "APPDATA=",
  };
  EXPECT_EQ(runtime_environment(names, lookup), expected);
}

// The spelling rules live where the names are matched: the Windows block
// (EnvironmentBlock.HoldsOnlyTheWhitelistSortedUnderItsSpelling, under Wine)
// and the POSIX launch (LaunchRuntime.PassesExactlyTheWhitelistedUtf8Variables).

TEST(RuntimePath, IsTheRuntimeFolderOfTheResourceFolder) {
  const std::filesystem::path folder = std::filesystem::path("opt") / "brindlecrew";
  const std::filesystem::path path = runtime_path(folder);
  EXPECT_EQ(path.parent_path(), folder / "runtime");
  EXPECT_EQ(path.stem(), "brindle-runtime");
}

}  // namespace
}  // namespace brindle
