#pragma once
// The shell's compiled-in application configuration: identity, the one
// window and the page's security settings. A constant; nothing reads or
// writes it after start.

#include <string_view>

#include "host/config.h"

namespace brindle {

inline constexpr std::string_view kProductName = "Brindlecrew";
inline constexpr std::string_view kMainWindow = "main";

// The configuration handed to the host, with the compiled-in icons.
[[nodiscard]] host::AppConfig app_configuration();

}  // namespace brindle
