// The shell under the user's display settings: a display scaled to 150 %
// and the dark colour scheme. Both are settings of the Wine prefix's
// current user, which every program started meanwhile would see, so this
// suite runs alone (RUN_SERIAL) and puts them back afterwards.

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

#include "shell_fixture.h"

namespace brindle {
namespace {

using test::install;
using test::Loader;
using test::Log;

// A DWORD value of the current user's, set for the scope and then restored
// (or removed, if there was none).
class ScopedUserValue {
 public:
  ScopedUserValue(const wchar_t* key, const wchar_t* name, DWORD value) : key_(key), name_(name) {
    DWORD old = 0;
    DWORD size = sizeof old;
    if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_DWORD, nullptr, &old, &size) == ERROR_SUCCESS) {
      old_ = old;
    }
    EXPECT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, name, REG_DWORD, &value, sizeof value), ERROR_SUCCESS);
  }
  ~ScopedUserValue() {
    if (old_) {
      RegSetKeyValueW(HKEY_CURRENT_USER, key_, name_, REG_DWORD, &*old_, sizeof *old_);
    } else {
      RegDeleteKeyValueW(HKEY_CURRENT_USER, key_, name_);
    }
  }
  ScopedUserValue(const ScopedUserValue&) = delete;
  ScopedUserValue& operator=(const ScopedUserValue&) = delete;

 private:
  const wchar_t* key_;
  const wchar_t* name_;
  std::optional<DWORD> old_;
};

// A string value of the current user's, set for the scope and then removed
// (the prefix has none of these by default).
class ScopedUserString {
 public:
  ScopedUserString(const wchar_t* key, const wchar_t* name, const std::wstring& value) : key_(key), name_(name) {
    EXPECT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, name, REG_SZ, value.c_str(),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
  ~ScopedUserString() { RegDeleteKeyValueW(HKEY_CURRENT_USER, key_, name_); }
  ScopedUserString(const ScopedUserString&) = delete;
  ScopedUserString& operator=(const ScopedUserString&) = delete;

 private:
  const wchar_t* key_;
  const wchar_t* name_;
};

// "<width>x<height>" after `field=` in a window description.
std::pair<int, int> size_of(const std::string& description, const std::string& field) {
  const std::regex pattern(" " + field + "=([0-9]+)x([0-9]+)");
  std::smatch match;
  if (!std::regex_search(description, match, pattern)) return {-1, -1};
  return {std::stoi(match[1]), std::stoi(match[2])};
}

TEST(WindowsShellDisplay, ScaledDisplayAndDarkScheme) {
  // Wine's scaling of the whole display, in dots per inch (96 is 100 %),
  // and the apps' colour scheme.
  const ScopedUserValue scaling(L"Control Panel\\Desktop", L"LogPixels", 144);
  const ScopedUserValue scheme(L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                               L"AppsUseLightTheme", 0);
  const auto folder = install(L"display", Loader::double_, BRINDLE_RUNTIME_SIM, nullptr);
  const test::ProgramRun result = test::play(folder, "describe-window\ndpi-changed 192\ndescribe-window\nclose\n");
  EXPECT_EQ(result.status, 0u);
  EXPECT_EQ(result.error, "");
  const Log log(folder);
  EXPECT_EQ(log.faults(), std::vector<std::string>{});

  // 1280 x 800 logical pixels at 150 %, and no less than 900 x 600.
  const auto windows = log.all("window title=");
  ASSERT_EQ(windows.size(), 3u);
  EXPECT_EQ(size_of(windows[0], "client"), std::make_pair(1920, 1200)) << windows[0];
  EXPECT_EQ(size_of(windows[0], "min-client"), std::make_pair(1350, 900)) << windows[0];
  EXPECT_NE(log.find("bounds 1920x1200"), nullptr) << "the web view fills the window";

  // Moved to a display at 200 %: the window takes the size Windows
  // suggests, and its least size scales with it.
  const test::Entry* change = log.find("dpi-changed 192 suggested=");
  ASSERT_NE(change, nullptr);
  EXPECT_EQ(size_of(windows[2], "outer"), size_of(change->text, "suggested")) << windows[2];
  const auto least = size_of(windows[2], "min-client");
  EXPECT_GE(least.first, 1800) << windows[2];
  EXPECT_GE(least.second, 1200) << windows[2];

  // The dark scheme: the window and the web view show the page's dark
  // canvas before the page has drawn; the colour is the page's own.
  const std::string css = test::read_file(test::build_path(BRINDLE_PAGE_DIR) / L"app.css");
  std::smatch canvas;
  ASSERT_TRUE(std::regex_search(css, canvas,
                                std::regex(R"(prefers-color-scheme: dark[\s\S]*?--color-canvas: #([0-9a-f]{6});)")));
  std::string rgb = canvas[1];
  for (char& c : rgb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(windows[0].ends_with(" background=" + rgb)) << windows[0];
  EXPECT_NE(log.find("loader-variables WEBVIEW2_DEFAULT_BACKGROUND_COLOR=FF" + rgb), nullptr)
      << "set before the environment, so that the first frame is dark already";
  EXPECT_NE(log.find("controller-created environment=1 background=FF" + rgb), nullptr);
  EXPECT_NE(log.find("background FF" + rgb), nullptr);
}

TEST(WindowsShellDisplay, TheNoticeIsWrittenForTheWindowsScale) {
  // The console stops (its web view cannot be made again) on a display at
  // 100 %, then the window moves to one at 200 %: the notice's font follows
  // the window's scale, as the system's message font does there (the stock
  // font keeps the scale the system started with).
  const auto folder = install(L"notice scale", Loader::double_, BRINDLE_RUNTIME_SIM, nullptr);
  const test::ProgramRun result = test::play(
      folder, "process-failed 0\nwait 3 environment-failed\ndescribe-window\ndpi-changed 192\ndescribe-window\nclose\n",
      test::Double{.fail = L"environment@2-"});
  EXPECT_EQ(result.status, 0u);
  const Log log(folder);
  EXPECT_EQ(log.faults(), std::vector<std::string>{});
  std::vector<int> heights;
  for (const std::string& window : log.all("window title=")) {
    const std::regex pattern(" notice-font=([0-9]+) notice=");
    std::smatch match;
    if (std::regex_search(window, match, pattern)) heights.push_back(std::stoi(match[1]));
  }
  ASSERT_EQ(heights.size(), 2u);
  EXPECT_GT(heights[0], 0);
  // Twice as tall, within a pixel of rounding.
  EXPECT_GE(heights[1], heights[0] * 2 - 1) << heights[0] << " px at 96 DPI, " << heights[1] << " at 192";
}

// "<a>,<b>,..." after `field=`: the numbers.
std::vector<long> numbers_of(const std::string& description, const std::string& field) {
  const std::regex pattern(" " + field + "=(-?[0-9]+(,-?[0-9]+)*)");
  std::smatch match;
  std::vector<long> found;
  if (!std::regex_search(description, match, pattern)) return found;
  std::istringstream in(match[1].str());
  for (std::string number; std::getline(in, number, ',');) found.push_back(std::stol(number));
  return found;
}

TEST(WindowsShellDisplay, WindowFitsTheWorkAreaOfA1080pScreen) {
  // The shell on a Wine desktop of its own of 1920 x 1080 (as a laptop's
  // panel), at 100 % and at 150 %: 1280 x 800 logical pixels are 1920 x 1200
  // physical at 150 %, more than the screen holds. Wine shows a desktop that
  // a program names as a window of the size its Desktops key gives, and
  // takes that size for the display's from then on (tests/wine/
  // CMakeLists.txt runs this case after the others).
  struct Case {
    DWORD dpi;
    bool full_size;  // the configured 1280 x 800 logical pixels
  };
  const ScopedUserString desktop(L"Software\\Wine\\Explorer\\Desktops", L"Brindle1080p", L"1920x1080");
  for (const Case& c : {Case{96, true}, Case{144, false}}) {
    SCOPED_TRACE(c.dpi);
    const ScopedUserValue scaling(L"Control Panel\\Desktop", L"LogPixels", c.dpi);
    const auto folder = install(L"laptop " + std::to_wstring(c.dpi), Loader::double_, BRINDLE_RUNTIME_SIM, nullptr);
    const test::ProgramRun result =
        test::play(folder, "describe-window\nclose\n", test::Double{.desktop = L"WinSta0\\Brindle1080p"});
    EXPECT_EQ(result.status, 0u);
    EXPECT_EQ(result.error, "");
    const Log log(folder);
    EXPECT_EQ(log.faults(), std::vector<std::string>{});
    const auto windows = log.all("window title=");
    ASSERT_EQ(windows.size(), 2u);
    const std::string& window = windows[1];
    const std::vector<long> work = numbers_of(window, "work-area");
    const std::vector<long> at = numbers_of(window, "at");
    const auto outer = size_of(window, "outer");
    ASSERT_EQ(work.size(), 4u) << window;
    ASSERT_EQ(at.size(), 2u) << window;
    EXPECT_LE(work[2] - work[0], 1920) << "not the 1080p desktop: " << window;
    EXPECT_LE(work[3] - work[1], 1080) << "not the 1080p desktop: " << window;
    // The whole frame lies within the work area.
    EXPECT_GE(at[0], work[0]) << window;
    EXPECT_GE(at[1], work[1]) << window;
    EXPECT_LE(at[0] + outer.first, work[2]) << window;
    EXPECT_LE(at[1] + outer.second, work[3]) << window;
    const auto client = size_of(window, "client");
    if (c.full_size) {
      EXPECT_EQ(client, std::make_pair(1280, 800)) << window;
    } else {
      // Shrunk, but never below the least size (900 x 600 at 150 %).
      EXPECT_LT(client.second, 1200) << window;
      EXPECT_GE(client.first, 1350) << window;
      EXPECT_GE(client.second, 900) << window;
    }
  }
}

}  // namespace
}  // namespace brindle
