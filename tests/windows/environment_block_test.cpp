// The runtime's environment block on Windows, from a given shell environment.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "bridge/environment_block_windows.h"

namespace brindle {
namespace {

// Splits a built block back into entries, checking its terminators on the way.
std::vector<std::wstring> split_block(const std::wstring& block) {
  EXPECT_GE(block.size(), 2u);
  EXPECT_EQ(block.substr(block.size() - 2), std::wstring(2, L'\0')) << "block must end with two NULs";
  std::vector<std::wstring> entries;
  for (const auto entry : environment_entries(block.c_str())) entries.emplace_back(entry);
  return entries;
}

struct Case {
  const char* name;
  std::vector<std::wstring> shell;
  std::vector<std::wstring> runtime;  // in block order
  // Names the case in test output instead of its raw bytes.
  friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
};

// Values that are not valid UTF-16.
const std::wstring kLoneHigh = std::wstring(L"C:\\t") + wchar_t(0xD83D) + L"x";
const std::wstring kLoneLow = std::wstring(L"C:\\t") + wchar_t(0xDE00);
const std::wstring kHighAtEnd = std::wstring(L"C:\\t") + wchar_t(0xD83D);

class EnvironmentBlock : public testing::TestWithParam<Case> {};

TEST_P(EnvironmentBlock, HoldsOnlyTheWhitelistSortedUnderItsSpelling) {
  std::vector<std::wstring_view> shell(GetParam().shell.begin(), GetParam().shell.end());
  EXPECT_EQ(split_block(windows_environment_block(shell)), GetParam().runtime);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EnvironmentBlock,
    testing::Values(
        Case{"empty", {}, {}},
        Case{"all_ten_and_others_sorted_ignoring_case",
             {L"USERPROFILE=C:\\Users\\u", L"SystemRoot=C:\\Windows", L"PATH=C:\\bin",
              L"PATHEXT=.COM;.EXE", L"TEMP=C:\\t1", L"TMP=C:\\t2", L"ProgramFiles=C:\\Program Files",
              L"SystemDrive=C:", L"APPDATA=C:\\a", L"LOCALAPPDATA=C:\\l", L"SECRET_TOKEN=x",
              L"ComSpec=C:\\Windows\\cmd.exe", L"windir=C:\\Windows"},
             {L"APPDATA=C:\\a", L"LOCALAPPDATA=C:\\l", L"PATH=C:\\bin", L"PATHEXT=.COM;.EXE",
              L"ProgramFiles=C:\\Program Files", L"SystemDrive=C:", L"SystemRoot=C:\\Windows",
              L"TEMP=C:\\t1", L"TMP=C:\\t2", L"USERPROFILE=C:\\Users\\u"}},
        Case{"mixed_case_names_take_the_whitelist_spelling",
             {L"Path=C:\\bin;C:\\x", L"systemroot=C:\\Windows", L"userProfile=C:\\u", L"PROGRAMFILES=C:\\P"},
             {L"PATH=C:\\bin;C:\\x", L"ProgramFiles=C:\\P", L"SystemRoot=C:\\Windows",
              L"USERPROFILE=C:\\u"}},
        Case{"first_of_two_spellings_wins", {L"path=first", L"PATH=second"}, {L"PATH=first"}},
        Case{"missing_temp_leaves_the_others",
             {L"TMP=C:\\t2", L"APPDATA=C:\\a"}, {L"APPDATA=C:\\a", L"TMP=C:\\t2"}},
        Case{"names_that_only_start_like_whitelisted_ones",
             {L"PATHX=1", L"TEMPDIR=2", L"APPDATA_OLD=3", L"PAT=4", L"=C:=C:\\work", L"NOEQUALS"},
             {}},
        Case{"values_kept_unchanged",
             {L"USERPROFILE=C:\\Users\\J\u00fcrgen \u6d4b\u8bd5 \U0001F600", L"PATH=a=b;;c",
              L"TMP=", L"TEMP= spaced "},
             {L"PATH=a=b;;c", L"TEMP= spaced ", L"TMP=", L"USERPROFILE=C:\\Users\\J\u00fcrgen \u6d4b\u8bd5 \U0001F600"}},
        Case{"values_that_are_not_valid_unicode_are_skipped",
             {L"TEMP=" + kLoneHigh, L"TMP=" + kLoneLow, L"APPDATA=" + kHighAtEnd, L"PATH=C:\\ok"},
             {L"PATH=C:\\ok"}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(Utf16Validity, AcceptsOnlyPairedSurrogates) {
  struct Text {
    std::wstring text;
    bool valid;
  };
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
    EXPECT_EQ(is_valid_utf16(text), valid) << "case of " << text.size() << " units";
  }
}

TEST(EnvironmentEntries, SplitsASystemBlock) {
  const wchar_t block[] = L"A=1\0=C:=C:\\x\0B=\0\0";
  const auto entries = environment_entries(block);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], L"A=1");
  EXPECT_EQ(entries[1], L"=C:=C:\\x");
  EXPECT_EQ(entries[2], L"B=");
  EXPECT_TRUE(environment_entries(nullptr).empty());
}

}  // namespace
}  // namespace brindle
