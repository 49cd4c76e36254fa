#pragma once
// Pure helpers for the line protocol with the runtime: framing a request,
// finding the `id` of a request or reply text, and the shell's own not-ready
// reply. Nothing here touches a process or a pipe.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "json/json_text.h"

namespace brindle {

// Deepest nesting of arrays and objects that counts as JSON.
inline constexpr std::size_t kMaxJsonDepth = json::kMaxJsonDepth;

// Turns a request text into one protocol line in place: every line-feed byte
// becomes a space and exactly one line feed is appended. Nothing else changes
// (carriage returns stay), and the text is never re-serialised.
void frame_request(std::string& text);

// The value of the top-level string member `id` of `text`, unescaped, when
// `text` is JSON (RFC 8259, nested at most kMaxJsonDepth deep) whose top
// level is an object with exactly one member `id`, a string. Nothing
// otherwise: an object naming `id` twice is refused whatever the values,
// since the runtime's reader may take either one. A lone surrogate escape in
// the id stays distinct as the three-byte form of its code unit.
[[nodiscard]] std::optional<std::string> find_id(std::string_view text);

// The same for a text already checked to be UTF-8: one scan of it.
[[nodiscard]] std::optional<std::string> find_id(json::Utf8Text text);

// The reply the shell writes itself when the runtime cannot answer:
// {"id":"<id>","ok":false,"reasonCode":"RUNTIME_NOT_READY"}, compact, with
// `"`, `\` and control bytes below 0x20 escaped (\b \t \n \f \r, others as
// \u00xx in lower-case hex), the three-byte form of a lone surrogate written
// back as its \u escape, and every other byte of the id unchanged.
[[nodiscard]] std::string not_ready_reply(std::string_view id);

}  // namespace brindle
