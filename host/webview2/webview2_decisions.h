#pragma once
// The WebView2 engine's small decisions, as plain values and functions that
// need neither Win32 nor COM, so that they are tested on every platform:
// which failures another attempt may mend, the names of permissions as the
// policy takes them, sizes at a display's scale, the colour scheme, and
// which variables of the environment the WebView2 loader would read. The
// engine's files only read the system and apply what these say.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindle::host {

// An HRESULT as its 32 bits, the same on every platform.
using HResultBits = std::uint32_t;

// HRESULT_FROM_WIN32 of a Win32 error code.
[[nodiscard]] constexpr HResultBits hresult_from_win32(std::uint32_t error) {
  return error == 0 ? 0 : (error & 0xFFFFu) | 0x80070000u;
}

// The failures the engine tells apart (their values are the Windows SDK's;
// the engine checks them against its headers when it is compiled).
namespace webview2_failure {
inline constexpr HResultBits kFileNotFound = hresult_from_win32(2);      // ERROR_FILE_NOT_FOUND
inline constexpr HResultBits kNotSupported = hresult_from_win32(50);     // ERROR_NOT_SUPPORTED
inline constexpr HResultBits kFileExists = hresult_from_win32(80);       // ERROR_FILE_EXISTS
inline constexpr HResultBits kDiskFull = hresult_from_win32(112);        // ERROR_DISK_FULL
inline constexpr HResultBits kInvalidState = hresult_from_win32(5023);   // ERROR_INVALID_STATE
inline constexpr HResultBits kAccessDenied = 0x80070005u;                // E_ACCESSDENIED
inline constexpr HResultBits kComNotInitialized = 0x800401F0u;           // CO_E_NOTINITIALIZED
inline constexpr HResultBits kComChangedMode = 0x80010106u;              // RPC_E_CHANGED_MODE
}  // namespace webview2_failure

// Start-up's message when the loader or the WebView2 Runtime is missing.
inline constexpr char kMissingRuntime[] =
    "the WebView2 Runtime is missing: install the WebView2 Runtime and start the program again";

// False for the errors that another attempt cannot mend: options that
// differ from those of a browser process already running for the same
// folder (the reference: no retry on ERROR_INVALID_STATE), no runtime at
// all, a user data folder that cannot be made, COM in the wrong mode. When
// web views are made anew after a browser process has gone (`rebuilding`),
// ERROR_INVALID_STATE is the documented race with that process, which may
// still hold the folder: another attempt, a moment later, can succeed.
[[nodiscard]] bool retry_may_help(HResultBits failure, bool rebuilding);

// What start-up says of a failed step `what`: the missing runtime in plain
// words, any other failure with its code ("... (HRESULT 0x80004005)").
[[nodiscard]] std::string describe_failure(std::string_view what, HResultBits failure);

// The permission's name as the policy takes it (engine_policy.h), from
// COREWEBVIEW2_PERMISSION_KIND; "other" for kinds the policy does not name.
[[nodiscard]] std::string_view permission_name(int kind);

// The scale that logical pixels are given at.
inline constexpr unsigned kDefaultDpi = 96;

// A DPI as the system reports it: 0 (the call is missing or failed) is
// taken as the default.
[[nodiscard]] constexpr unsigned effective_dpi(unsigned reported) { return reported != 0 ? reported : kDefaultDpi; }

// value * numerator / denominator, rounded half away from zero, as Win32's
// MulDiv; -1 when `denominator` is 0 or the result does not fit.
[[nodiscard]] int scale(int value, int numerator, int denominator);

// `logical` pixels at `dpi`.
[[nodiscard]] inline int pixels_at_dpi(int logical, unsigned dpi) {
  return scale(logical, static_cast<int>(dpi), static_cast<int>(kDefaultDpi));
}

// The app's colour scheme: dark when the user's "AppsUseLightTheme" is 0,
// unless a high-contrast theme, whose colours come first, is on. Without the
// value (older systems, no such setting), light.
[[nodiscard]] bool dark_scheme_wanted(bool high_contrast, std::optional<std::uint32_t> apps_use_light_theme);

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};

// The page's canvas in the dark scheme (surface/app.css, --color-canvas):
// what the window and the web view show before the page has drawn, so that
// nothing flashes white.
inline constexpr Rgb kDarkCanvas{0x0e, 0x1b, 0x24};

// "FFRRGGBB": `colour`, opaque, as WEBVIEW2_DEFAULT_BACKGROUND_COLOR takes it.
[[nodiscard]] std::wstring opaque_colour_variable(Rgb colour);

// The loader reads WEBVIEW2_* variables of the process environment before
// the arguments it is given: another browser folder or user data folder,
// extra browser arguments (a remote-debugging port, say), another release
// channel, a script debugger's pipe. Any local process that starts the
// program could set them and reach the page and its `bridge` command, so
// every one is removed before the environment is made.
//
// The names of those variables in an environment block ("NAME=value"
// entries, each ending in a null, the block in an empty entry). Entries
// whose name starts with "=" (the current folders of drives) are no
// variables. `starts_as_prefix(start)` tells whether the first characters
// of a name (as many as kLoaderVariablePrefix has) are that prefix as the
// system compares names (ignoring case).
inline constexpr std::wstring_view kLoaderVariablePrefix = L"WEBVIEW2_";
using LoaderPrefixTest = std::function<bool(std::wstring_view start)>;
[[nodiscard]] std::vector<std::wstring> loader_variable_names(const wchar_t* block,
                                                              const LoaderPrefixTest& starts_as_prefix);

}  // namespace brindle::host
