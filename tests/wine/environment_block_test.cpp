// The runtime's environment block on Windows, from a given shell environment.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/environment_block_windows.h"
#include "bridge/launcher.h"

namespace brindle {
namespace {

// Splits a built block back into entries, checking its terminators on the way.
std::vector<std::wstring> split_block(const std::wstring& block) {
  // A block with no entries must also be two NULs, as the "empty" row below expects; a lone NUL
  // would fail here.
  EXPECT_GE(block.size(), 2u);
  EXPECT_EQ(block.substr(block.size() - 2), std::wstring(2, L'\0')) << "block must end with two NULs";
  std::vector<std::wstring> entries;
  // The splitter gets a pointer and no length, so it must find the end from the NULs. Each entry
  // is copied into an owned string, so the result outlives the block.
  for (const auto entry : environment_entries(block.c_str())) entries.emplace_back(entry);
  return entries;
}

// One shell environment and the block the runtime must get from it.
struct Case {
  const char* name;
  std::vector<std::wstring> shell;
  // Compared as a whole vector, so order, spelling and any extra entry all count.
  std::vector<std::wstring> runtime;  // in block order
};

// Values that are not valid UTF-16.
const std::wstring kLoneHigh = std::wstring(L"C:\\t") + wchar_t(0xD83D) + L"x";
const std::wstring kLoneLow = std::wstring(L"C:\\t") + wchar_t(0xDE00);
// Here no unit follows the high surrogate, so the validity check meets the end of the text where
// the low half should be.
const std::wstring kHighAtEnd = std::wstring(L"C:\\t") + wchar_t(0xD83D);

TEST(EnvironmentBlock, HoldsOnlyTheWhitelistSortedUnderItsSpelling) {
  // Only the first equals sign ends a name, so "PATH=a=b;;c" keeps "a=b;;c" as its value, and
  // "TMP=" stays as an empty value rather than counting as missing. With "path=first" before
  // "PATH=second", the value comes from the first entry and the spelling from the whitelist.
  const std::vector<Case> table{
      {"empty", {}, {}},
      {"all ten and others, sorted ignoring case",
       {L"USERPROFILE=C:\\Users\\u", L"SystemRoot=C:\\Windows", L"PATH=C:\\bin", L"PATHEXT=.COM;.EXE",
        L"TEMP=C:\\t1", L"TMP=C:\\t2", L"ProgramFiles=C:\\Program Files", L"SystemDrive=C:",
        L"APPDATA=C:\\a", L"LOCALAPPDATA=C:\\l", L"SECRET_TOKEN=x", L"ComSpec=C:\\Windows\\cmd.exe",
        L"windir=C:\\Windows"},
       {L"APPDATA=C:\\a", L"LOCALAPPDATA=C:\\l", L"PATH=C:\\bin", L"PATHEXT=.COM;.EXE",
        L"ProgramFiles=C:\\Program Files", L"SystemDrive=C:", L"SystemRoot=C:\\Windows", L"TEMP=C:\\t1",
        L"TMP=C:\\t2", L"USERPROFILE=C:\\Users\\u"}},
      {"mixed-case names take the whitelist's spelling",
       {L"Path=C:\\bin;C:\\x", L"systemroot=C:\\Windows", L"userProfile=C:\\u", L"PROGRAMFILES=C:\\P"},
       {L"PATH=C:\\bin;C:\\x", L"ProgramFiles=C:\\P", L"SystemRoot=C:\\Windows", L"USERPROFILE=C:\\u"}},
      {"the first of two spellings wins", {L"path=first", L"PATH=second"}, {L"PATH=first"}},
      {"a missing TEMP leaves the others", {L"TMP=C:\\t2", L"APPDATA=C:\\a"},
       {L"APPDATA=C:\\a", L"TMP=C:\\t2"}},
      {"names that only start like whitelisted ones",
       {L"PATHX=1", L"TEMPDIR=2", L"APPDATA_OLD=3", L"PAT=4", L"=C:=C:\\work", L"NOEQUALS"},
       {}},
      {"values kept unchanged",
       {L"USERPROFILE=C:\\Users\\J\u00fcrgen \u6d4b\u8bd5 \U0001F600", L"PATH=a=b;;c", L"TMP=",
        L"TEMP= spaced "},
       {L"PATH=a=b;;c", L"TEMP= spaced ", L"TMP=", L"USERPROFILE=C:\\Users\\J\u00fcrgen \u6d4b\u8bd5 \U0001F600"}},
      {"values that are not valid Unicode are skipped",
       {L"TEMP=" + kLoneHigh, L"TMP=" + kLoneLow, L"APPDATA=" + kHighAtEnd, L"PATH=C:\\ok"},
       {L"PATH=C:\\ok"}},
  };
  for (const auto& [name, shell, runtime] : table) {
    SCOPED_TRACE(name);
    // These views point into the strings of the table row, which must outlive them.
    const std::vector<std::wstring_view> entries(shell.begin(), shell.end());
    EXPECT_EQ(split_block(windows_environment_block(runtime_environment_names(), entries)), runtime);
  }
}

TEST(Utf16Validity, AcceptsOnlyPairedSurrogates) {
  struct Text {
    std::wstring text;
    bool valid;
  };
  // In D800 D800 DC00 the last two units pair up, but the first high surrogate is followed by
  // another high one, so the whole text is invalid. DBFF DFFF is the highest pair, U+10FFFF.
  const std::vector<Text> table{
      {L"", true},
      {L"plain", true},
      {L"\U0001F600 pair", true},
      {std::wstring(1, wchar_t(0xD800)), false},
      {std::wstring(1, wchar_t(0xDC00)), false},
      {std::wstring{wchar_t(0xD800), wchar_t(0xD800), wchar_t(0xDC00)}, false},
      {std::wstring{wchar_t(0xDC00), wchar_t(0xD800)}, false},
      {std::wstring{wchar_t(0xDBFF), wchar_t(0xDFFF)}, true},
  };
  for (const auto& [text, valid] : table) {
    // The failure message gives the length because lone surrogates cannot be printed reliably.
    EXPECT_EQ(is_valid_utf16(text), valid) << "case of " << text.size() << " units";
  }
}

TEST(EnvironmentEntries, SplitsASystemBlock) {
  // The literal adds a NUL of its own after the two written. A digit from 0 to 7 right after \0
  // would become part of that escape.
  const wchar_t block[] = L"A=1\0=C:=C:\\x\0B=\0\0";
  const auto entries = environment_entries(block);
  // Stops the test here on a wrong count, since the lines below index the entries.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], L"A=1");
  // The splitter keeps names that begin with an equals sign; it is the whitelist that drops them
  // from the runtime's block.
  EXPECT_EQ(entries[1], L"=C:=C:\\x");
  EXPECT_EQ(entries[2], L"B=");
  EXPECT_TRUE(environment_entries(nullptr).empty());
}

}  // namespace
}  // namespace brindle
