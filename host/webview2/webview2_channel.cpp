#include "webview2_channel.h"

#include <cstdio>
#include <utility>

namespace brindle::host {
namespace {

// Each call is answered once; an answer without a waiting call (a second
// one, or one for a call never made) is ignored. Answers go to whichever
// document the view shows when they arrive, so a call is named by its
// document as well as its number: an answer to a call of a document that has
// since been reloaded can then settle no call of the new one, whose numbers
// start at 1 again.
constexpr char kChannelScript[] = R"JS((() => {
  // Top frame only, as on every engine.
  const view = window === window.top && window.chrome && window.chrome.webview;
  if (!view) return undefined;
  const post = view.postMessage.bind(view);
  const words = crypto.getRandomValues(new Uint32Array(2));
  const documentName = Array.from(words, (word) => word.toString(16).padStart(8, '0')).join('');
  const waiting = new Map();
  let last = 0;
  view.addEventListener('message', (event) => {
    const answer = event.data;
    if (!answer || typeof answer !== 'object' || typeof answer.brindleCall !== 'string') return;
    const entry = waiting.get(answer.brindleCall);
    if (!entry) return;
    waiting.delete(answer.brindleCall);
    if (answer.ok === true) entry.resolve(String(answer.value));
    else entry.reject(new Error(String(answer.error)));
  });
  return (message) => new Promise((resolve, reject) => {
    last += 1;
    const call = documentName + '.' + last;
    waiting.set(call, { resolve, reject });
    post(call + ':' + message);
  });
})())JS";

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Text as a JSON string literal. Bytes that are not UTF-8 are left to the
// engine's conversion to UTF-16, which makes each one U+FFFD.
void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

// Answers one call through the view its message came from.
class NumberedReply final : public PageReply {
 public:
  NumberedReply(std::string call, PostJson post) : call_(std::move(call)), post_(std::move(post)) {}
  NumberedReply(const NumberedReply&) = delete;
  NumberedReply& operator=(const NumberedReply&) = delete;
  ~NumberedReply() override {
    if (post_) reject("call dropped");
  }

  void resolve(std::string text) override { send(true, text); }
  void reject(std::string message) override { send(false, message); }

 private:
  void send(bool ok, std::string_view text) {
    if (!post_) return;
    // Released before posting: the view is held no longer than the call.
    const PostJson post = std::exchange(post_, nullptr);
    post(numbered_answer(call_, ok, text));
  }

  std::string call_;
  PostJson post_;
};

}  // namespace

std::string_view webview2_channel_script() { return kChannelScript; }

std::optional<NumberedMessage> split_numbered_message(std::string_view message) {
  const auto colon = message.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view call = message.substr(0, colon);
  const std::size_t dot = kDocumentNameLength;
  if (call.size() <= dot + 1 || call.size() > dot + 1 + kMaxCallDigits || call[dot] != '.') return std::nullopt;
  for (std::size_t i = 0; i < call.size(); ++i) {
    if (i < dot ? !is_hex_digit(call[i]) : i > dot && !is_digit(call[i])) return std::nullopt;
  }
  return NumberedMessage{std::string(call), std::string(message.substr(colon + 1))};
}

std::string numbered_answer(std::string_view call, bool ok, std::string_view text) {
  std::string json;
  json.reserve(text.size() + call.size() + 40);
  json += "{\"brindleCall\":";
  append_json_string(json, call);
  json += ok ? ",\"ok\":true,\"value\":" : ",\"ok\":false,\"error\":";
  append_json_string(json, text);
  json.push_back('}');
  return json;
}

std::string webview2_header_block(const SchemeResponse& response) {
  std::string headers = header_text(response);
  while (headers.ends_with("\r\n")) headers.resize(headers.size() - 2);
  return headers;
}

WebView2Response webview2_response(PageFiles files, std::string_view uri) {
  SchemeResponse answer = answer_scheme_request(kWebView2Origin, files, uri);
  std::string headers = webview2_header_block(answer);
  return WebView2Response{answer.status, std::move(answer.reason), std::move(headers), std::move(answer.body)};
}

void receive_web_message(EngineEvents& events, std::string source, std::optional<std::string> posted,
                         PostJson post) {
  if (!posted) return;
  auto numbered = split_numbered_message(*posted);
  if (!numbered) return;
  events.on_page_call(std::move(source), std::move(numbered->text),
                      std::make_unique<NumberedReply>(std::move(numbered->call), std::move(post)));
}

}  // namespace brindle::host
