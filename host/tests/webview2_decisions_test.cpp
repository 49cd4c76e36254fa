// The WebView2 engine's small decisions, checked without Windows.
#include <gtest/gtest.h>

#include <cwctype>
#include <string>
#include <vector>

#include "webview2_decisions.h"

namespace brindle::host {
namespace {

TEST(WebView2Decisions, OnlyFailuresThatAnotherAttemptCanMendAreTriedAgain) {
  struct Case {
    HResultBits failure;
    bool at_start;       // retry_may_help(failure, false)
    bool when_rebuilding;  // retry_may_help(failure, true)
  };
  const Case cases[] = {
      {0x80004005u, true, true},  // E_FAIL: anything unnamed may pass next time
      {0x8007139Fu, false, true},  // ERROR_INVALID_STATE: the race with a browser process that is going
      {0x80070002u, false, false},  // no runtime
      {0x80070032u, false, false},  // not supported
      {0x80070070u, false, false},  // disk full
      {0x80070050u, false, false},  // the data folder's path is a file
      {0x80070005u, false, false},  // access denied
      {0x800401F0u, false, false},  // COM not started
      {0x80010106u, false, false},  // COM in the other mode
  };
  for (const Case& each : cases) {
    EXPECT_EQ(retry_may_help(each.failure, false), each.at_start) << std::hex << each.failure;
    EXPECT_EQ(retry_may_help(each.failure, true), each.when_rebuilding) << std::hex << each.failure;
  }
  EXPECT_EQ(webview2_failure::kInvalidState, 0x8007139Fu);
}

TEST(WebView2Decisions, FailuresAreDescribedWithTheirCodeAndAMissingRuntimeInWords) {
  EXPECT_EQ(describe_failure("cannot create the web view", 0x80004005u),
            "cannot create the web view (HRESULT 0x80004005)");
  EXPECT_EQ(describe_failure("cannot create the WebView2 environment", 0x80070002u), kMissingRuntime);
}

TEST(WebView2Decisions, PermissionKindsGetThePolicysNames) {
  const std::vector<std::pair<int, std::string_view>> cases{
      {0, "other"},          {1, "microphone"},     {2, "camera"}, {3, "geolocation"},
      {4, "notifications"},  {5, "sensors"},        {6, "clipboard-read"},
      {7, "other"},  // automatic downloads, and every later kind
      {-1, "other"},
  };
  for (const auto& [kind, name] : cases) EXPECT_EQ(permission_name(kind), name) << kind;
}

TEST(WebView2Decisions, SizesScaleAsMulDivDoes) {
  // Logical pixels at 100 %, 125 %, 150 %, 175 % and 200 %.
  EXPECT_EQ(pixels_at_dpi(1280, 96), 1280);
  EXPECT_EQ(pixels_at_dpi(1280, 120), 1600);
  EXPECT_EQ(pixels_at_dpi(1280, 144), 1920);
  EXPECT_EQ(pixels_at_dpi(48, 168), 84);
  EXPECT_EQ(pixels_at_dpi(801, 192), 1602);
  // Rounded half away from zero, negative heights (a font's) alike.
  EXPECT_EQ(scale(1, 3, 2), 2);
  EXPECT_EQ(scale(-1, 3, 2), -2);
  EXPECT_EQ(scale(-12, 144, 96), -18);
  EXPECT_EQ(scale(-11, 120, 96), -14);  // -13.75
  EXPECT_EQ(scale(5, 1, -2), -3);
  // No divisor, or a result beyond int: -1.
  EXPECT_EQ(scale(5, 1, 0), -1);
  EXPECT_EQ(scale(2'000'000'000, 4, 1), -1);
  // A DPI the system could not give is the default one.
  EXPECT_EQ(effective_dpi(0), kDefaultDpi);
  EXPECT_EQ(effective_dpi(144), 144u);
}

TEST(WebView2Decisions, DarkOnlyWhenAppsAskForItAndNoHighContrastThemeIsOn) {
  EXPECT_TRUE(dark_scheme_wanted(false, 0u));
  EXPECT_FALSE(dark_scheme_wanted(true, 0u));
  EXPECT_FALSE(dark_scheme_wanted(false, 1u));
  EXPECT_FALSE(dark_scheme_wanted(false, std::nullopt));
  EXPECT_FALSE(dark_scheme_wanted(true, std::nullopt));
}

TEST(WebView2Decisions, TheDarkCanvasIsGivenToTheLoaderOpaque) {
  EXPECT_EQ(opaque_colour_variable(kDarkCanvas), L"FF0E1B24");
  EXPECT_EQ(opaque_colour_variable(Rgb{255, 0, 171}), L"FFFF00AB");
}

TEST(WebView2Decisions, EveryLoaderVariableOfTheBlockIsFoundWhateverItsCase) {
  // As the system compares names: ignoring case (ASCII is enough here).
  const LoaderPrefixTest ignoring_case = [](std::wstring_view start) {
    if (start.size() != kLoaderVariablePrefix.size()) return false;
    for (std::size_t i = 0; i < start.size(); ++i) {
      if (std::towupper(static_cast<wint_t>(start[i])) != static_cast<wint_t>(kLoaderVariablePrefix[i])) return false;
    }
    return true;
  };
  const std::wstring block = std::wstring(L"=C:=C:\\Users\\x") + L'\0' + L"PATH=C:\\Windows" + L'\0' +
                             L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=C:\\evil" + L'\0' +
                             L"webview2_additional_browser_arguments=--remote-debugging-port=9222" + L'\0' +
                             L"WEBVIEW2_=empty name after the prefix" + L'\0' + L"WEBVIEW2" + L'\0' +
                             L"MY_WEBVIEW2_FOLDER=x" + L'\0' + L"=WEBVIEW2_X=drive-like" + L'\0' +
                             L"WebView2_Release_Channel_Preference=1" + L'\0' + L'\0';
  EXPECT_EQ(loader_variable_names(block.c_str(), ignoring_case),
            (std::vector<std::wstring>{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"webview2_additional_browser_arguments",
                                       L"WebView2_Release_Channel_Preference"}));
  EXPECT_TRUE(loader_variable_names(nullptr, ignoring_case).empty());
  const std::wstring empty(2, L'\0');
  EXPECT_TRUE(loader_variable_names(empty.c_str(), ignoring_case).empty());
}

}  // namespace
}  // namespace brindle::host
