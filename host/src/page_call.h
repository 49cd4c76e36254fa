#pragma once
// The messages that the page's injected script sends to the host, and the
// script itself. Pure functions, shared by every engine.

#include <string>
#include <string_view>
#include <vector>

#include "host/application.h"

namespace brindle::host {

// The name under which the engine registers its message channel.
inline constexpr std::string_view kPageChannel = "brindle";
// The application's own origin: the scheme that serves the page files and
// its one host name. Each engine has its own (engine.h) and hands it to the
// shared checks.
struct AppOrigin {
  std::string_view scheme;
  std::string_view host;
};

// The address of an embedded file, `entry` without a leading "/".
[[nodiscard]] std::string app_address(AppOrigin origin, std::string_view entry);

// True when `uri` belongs to the application's own origin (scheme and host
// exactly, no port, no user part).
[[nodiscard]] bool is_app_address(AppOrigin origin, std::string_view uri);

// The script put into the top frame before the page's own script. It defines
// the frozen, non-writable `window.__brindle` whose `invoke(command, args)`
// posts `{"token","command","args"}` as JSON text over the engine's channel
// and returns the channel's promise. `token` ties messages to this script:
// raw posts from any other script or frame carry no valid token.
// `channel` is the engine's script expression that yields a function from
// the message text to the promise of its answer, or undefined when the page
// has no channel (then `window.__brindle` is not defined).
[[nodiscard]] std::string page_bridge_script(std::string_view token, std::string_view channel);

// A fresh random token for `page_bridge_script` (32 hex digits).
[[nodiscard]] std::string make_call_token();

struct PageCall {
  const CommandSpec* command = nullptr;
  std::string argument;  // empty when the command takes none
};

// Checks one message from the page and finds its command and text argument.
// Refused, with a message for the page: text that is not such an object, a
// wrong token, an unregistered command, an argument member that is missing
// or not a string.
[[nodiscard]] Result<PageCall> decode_page_call(std::string_view message, std::string_view token,
                                                const std::vector<CommandSpec>& commands);

}  // namespace brindle::host
