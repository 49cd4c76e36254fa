#pragma once
// The WebView2 engine's decisions that need neither Win32 nor COM: its
// origin, the channel half of the bridge script, the numbered messages the
// script posts, the JSON answer to each, and the header block of a served
// response. The engine only moves these texts across WebView2's interfaces,
// so they build and are tested on every platform.

#include <optional>
#include <string>
#include <string_view>

#include "engine_policy.h"
#include "page_call.h"

namespace brindle::host {

// WebView2 hands requests of its own schemes (http, https) to the engine
// without registering a scheme. A name under "localhost" is a secure
// context and never resolves outside the machine; the engine answers every
// request to it from the embedded files before it reaches the network.
inline constexpr AppOrigin kWebView2Origin{"http", "brindle.localhost"};

// The script expression that yields the page's channel (page_bridge_script):
// `window.chrome.webview` carries messages both ways but has no replies, so
// the script names every message's call and settles the call when an answer
// naming it arrives as a `message` event. A call's name is its document's
// random name (16 lower-case hex digits, new in every document) and its
// number in that document: "<document>.<number>".
[[nodiscard]] std::string_view webview2_channel_script();

inline constexpr std::size_t kDocumentNameLength = 16;
inline constexpr std::size_t kMaxCallDigits = 15;

// One message as the channel script posts it: "<call>:<text>".
struct NumberedMessage {
  std::string call;  // "<document>.<number>", as sent
  std::string text;
};

// Splits a posted message. Nothing for one that names no call before its
// first colon (a document name, a dot, 1 to 15 digits): it cannot be
// answered.
[[nodiscard]] std::optional<NumberedMessage> split_numbered_message(std::string_view message);

// The JSON that answers call `call` (PostWebMessageAsJson):
// {"brindleCall":"<call>","ok":true,"value":"..."} or
// {"brindleCall":"<call>","ok":false,"error":"..."}.
[[nodiscard]] std::string numbered_answer(std::string_view call, bool ok, std::string_view text);

// The response's headers as CreateWebResourceResponse takes them: CR LF
// between the headers, none after the last.
[[nodiscard]] std::string webview2_header_block(const SchemeResponse& response);

}  // namespace brindle::host
