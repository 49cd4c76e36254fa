#pragma once
// What every engine decides the same way, as plain functions: where a view
// may navigate, which page messages reach the application, which permission
// and new-window requests are refused, and what a request on the
// application's scheme is answered with. An engine maps its toolkit's event
// onto one of these and applies the answer as it stands.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/page_files.h"
#include "page_call.h"

namespace brindle::host {

enum class Verdict { allow, refuse };

// A navigation of a view (the first load, a link, a script's assignment, a
// redirect, a form): allowed within the application's own origin only.
// Everything else is refused, about:blank and data: addresses included.
[[nodiscard]] Verdict navigation_verdict(AppOrigin origin, std::string_view uri);

// A request to open another window or view (window.open, a link with a
// target): refused, whatever it asks for; the program has its configured
// windows only.
[[nodiscard]] Verdict new_window_verdict(std::string_view uri);

// A request for a permission of the web view (location, camera, microphone,
// notifications, clipboard, ...): refused. The page is granted nothing, its
// own origin included.
[[nodiscard]] Verdict permission_verdict(std::string_view origin, std::string_view permission);

// What the page receives for a message that did not come from its own
// bridge script in its own document.
inline constexpr std::string_view kRefusedCall = "call refused";

// Checks one message that arrived on the page channel. `source` is the
// address of the document that sent it (the view's top document), `text` the
// message when it was a string and empty otherwise. Refused with
// kRefusedCall: a source outside the application's own origin, a message
// that is no string; then refused as decode_page_call refuses.
[[nodiscard]] Result<PageCall> accept_page_message(AppOrigin origin, std::string_view source,
                                                   std::optional<std::string_view> text, std::string_view token,
                                                   const std::vector<CommandSpec>& commands);

// Everything an engine sends for one request on the application's scheme.
struct SchemeResponse {
  int status = 200;
  std::string reason;  // the status line's phrase: "OK", "Not Found", ...
  // Every header in sending order, "Content-Type" first.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Answers a request for `uri` on the application's scheme: a page file as
// serve_page_file serves it; an address outside the own origin (another host
// on the scheme) is "404 Not Found" with an empty body.
[[nodiscard]] SchemeResponse answer_scheme_request(AppOrigin origin, PageFiles files, std::string_view uri);

// The headers as one text, each "Name: value" ended by CR LF: the form of an
// engine that takes a response's headers as raw text.
[[nodiscard]] std::string header_text(const SchemeResponse& response);

// A rectangle in a display's physical pixels: left and top inside, right and
// bottom just outside.
struct PixelRect {
  long left = 0;
  long top = 0;
  long right = 0;
  long bottom = 0;
  [[nodiscard]] long width() const { return right - left; }
  [[nodiscard]] long height() const { return bottom - top; }
  bool operator==(const PixelRect&) const = default;
};

// Where a new window goes. `placed` is its frame at the configured size
// where the system put it; `least_width` x `least_height` its least frame
// (the minimum size); `work_area` that of the monitor it opens on (the
// screen less the taskbar). A frame that the work area holds keeps its size
// and the system's place, moved only as far as needed to lie within the
// work area. A larger one shrinks to the work area, never below the least
// frame, and is centred there; one that cannot shrink enough keeps its
// top-left corner, and with it the title bar, inside the work area.
[[nodiscard]] PixelRect fit_window(PixelRect placed, long least_width, long least_height, PixelRect work_area);

}  // namespace brindle::host
