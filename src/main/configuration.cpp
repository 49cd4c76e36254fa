/*
 * Builds a fresh host configuration on each call from constants, BRINDLE_VERSION and the embedded
 * icons, and returns it by value.
 */
#include "configuration.h"

#include "embedded_page.h"

namespace brindle {

host::AppConfig app_configuration() {
  host::AppConfig config;
  config.identity = host::Identity{
      .product_name = std::string(kProductName),
      .version = BRINDLE_VERSION,
      .package_name = "brindlecrew",
      // Our domain brindlecrew.example, labels reversed, then the package.
      .identifier = "example.brindlecrew.brindlecrew",
      .description = "Brindlecrew desktop shell (unsigned build until signing keys are published)",
  };
  // Designated initializers must follow the order in which WindowConfig declares its members. The
  // opening size, 1280 by 800, stays above the 900 by 600 minimum.
  config.windows.push_back(host::WindowConfig{
      .label = std::string(kMainWindow),
      .title = std::string(kProductName),
      .entry = "index.html",
      .width = 1280,
      .height = 800,
      .min_width = 900,
      .min_height = 600,
      .resizable = true,
      .decorated = true,
      .focus_when_shown = true,
  });
  // Copies the span's elements into the configuration's own list; an empty span leaves it empty.
  config.icons.assign(embedded::kShellPage_icons.begin(), embedded::kShellPage_icons.end());
  return config;
}

}  // namespace brindle
