#include "webview2_decisions.h"

#include <array>
#include <cstdio>
#include <cwchar>
#include <limits>
#include <utility>

namespace brindle::host {
namespace {

// The errors that no other attempt mends, whatever the round.
constexpr std::array kFinalFailures{
    webview2_failure::kFileNotFound,      webview2_failure::kNotSupported, webview2_failure::kDiskFull,
    webview2_failure::kFileExists,        webview2_failure::kAccessDenied, webview2_failure::kComNotInitialized,
    webview2_failure::kComChangedMode,
};

// COREWEBVIEW2_PERMISSION_KIND (the reference's numbering) to the policy's names.
constexpr std::array<std::pair<int, std::string_view>, 6> kPermissionNames{{
    {1, "microphone"},
    {2, "camera"},
    {3, "geolocation"},
    {4, "notifications"},
    {5, "sensors"},
    {6, "clipboard-read"},
}};

}  // namespace

bool retry_may_help(HResultBits failure, bool rebuilding) {
  if (failure == webview2_failure::kInvalidState) return rebuilding;
  for (const HResultBits final_failure : kFinalFailures) {
    if (failure == final_failure) return false;
  }
  return true;
}

std::string describe_failure(std::string_view what, HResultBits failure) {
  if (failure == webview2_failure::kFileNotFound) return kMissingRuntime;
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(failure));
  return std::string(what) + " (HRESULT " + code + ")";
}

std::string_view permission_name(int kind) {
  for (const auto& [number, name] : kPermissionNames) {
    if (number == kind) return name;
  }
  return "other";
}

int scale(int value, int numerator, int denominator) {
  if (denominator == 0) return -1;
  long long product = static_cast<long long>(value) * numerator;
  long long divisor = denominator;
  if (divisor < 0) {
    product = -product;
    divisor = -divisor;
  }
  // Division truncates towards zero: half the divisor away from zero first.
  const long long result = (product >= 0 ? product + divisor / 2 : product - divisor / 2) / divisor;
  if (result > std::numeric_limits<int>::max() || result < std::numeric_limits<int>::min()) return -1;
  return static_cast<int>(result);
}

bool dark_scheme_wanted(bool high_contrast, std::optional<std::uint32_t> apps_use_light_theme) {
  return !high_contrast && apps_use_light_theme == 0u;
}

std::wstring opaque_colour_variable(Rgb colour) {
  wchar_t text[16];
  std::swprintf(text, 16, L"FF%02X%02X%02X", static_cast<unsigned>(colour.red), static_cast<unsigned>(colour.green),
                static_cast<unsigned>(colour.blue));
  return text;
}

std::vector<std::wstring> loader_variable_names(const wchar_t* block, const LoaderPrefixTest& starts_as_prefix) {
  std::vector<std::wstring> names;
  for (const wchar_t* entry = block; entry != nullptr && *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const std::wstring_view text(entry);
    const auto equals = text.find(L'=', 1);  // names of drive folders start with '='
    if (equals != std::wstring_view::npos && equals > kLoaderVariablePrefix.size() &&
        starts_as_prefix(text.substr(0, kLoaderVariablePrefix.size()))) {
      names.emplace_back(text.substr(0, equals));
    }
  }
  return names;
}

}  // namespace brindle::host
