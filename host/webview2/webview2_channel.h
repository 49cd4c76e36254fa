#pragma once
// The WebView2 engine's decisions that need neither Win32 nor COM: its
// origin, the channel half of the bridge script, what a posted message
// becomes and the JSON that answers it, and the response to a request on
// the origin. The engine only moves these texts across WebView2's
// interfaces, so they build and are tested on every platform, and a program
// that stands Chromium in for WebView2 runs them as the engine does.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine.h"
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

// One request's response in the terms of CreateWebResourceResponse.
struct WebView2Response {
  int status = 200;
  std::string reason;
  std::string headers;  // webview2_header_block
  std::string body;
};

// What the engine answers a WebResourceRequested event for `uri` with: the
// embedded files on kWebView2Origin (answer_scheme_request).
[[nodiscard]] WebView2Response webview2_response(PageFiles files, std::string_view uri);

// Posts one JSON text to the view a message came from (PostWebMessageAsJson).
using PostJson = std::function<void(std::string json)>;

// One WebMessageReceived event. `posted` is the message when it was a string
// (TryGetWebMessageAsString), `source` the address of the document that
// sent it. A message that is no string or names no call cannot be answered
// and is dropped. The rest go to `events.on_page_call` with a reply that
// posts numbered_answer through `post` once; a reply dropped unanswered
// rejects its call, so the page's promise never waits forever. Main thread.
void receive_web_message(EngineEvents& events, std::string source, std::optional<std::string> posted,
                         PostJson post);

}  // namespace brindle::host
