#pragma once
// Pure helpers for the line protocol with the runtime: framing a request,
// finding the `id` of a request or reply text, and the shell's own not-ready
// reply. Nothing here touches a process or a pipe.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brindle {

// Deepest nesting of arrays and objects that counts as JSON; anything deeper
// is treated like text that does not parse.
inline constexpr std::size_t kMaxJsonDepth = 127;

// Bytes that must be readable after a text handed to find_id with
// `padded = true`; lets the reply reader parse straight from its buffers.
inline constexpr std::size_t kJsonPadding = 64;

// Turns a request text into one protocol line in place: every line-feed byte
// becomes a space and exactly one line feed is appended. Nothing else changes
// (carriage returns stay), and the text is never re-serialised.
void frame_request(std::string& text);

// Parses `text` as one JSON document nested at most kMaxJsonDepth deep and
// gives the value of its top-level string member `id` (the first one, should
// the object repeat it). Nothing when the text is not JSON, not an object, or
// has no string `id`. The view points into per-thread parser storage and is
// valid until the next call of find_id on the same thread. With `padded`, the
// caller promises kJsonPadding readable bytes after the text, which saves a
// copy of it.
[[nodiscard]] std::optional<std::string_view> find_id(std::string_view text, bool padded = false);

// Gives back parser storage of this thread beyond what short texts need;
// called after an unusually long text.
void release_json_storage();

// The id of a request text, copied out; nothing when the request is unusable
// (which the `bridge` command answers with BRIDGE_ARGS_INVALID).
[[nodiscard]] std::optional<std::string> request_id(std::string_view text);

// The reply the shell writes itself when the runtime cannot answer:
// {"id":"<id>","ok":false,"reasonCode":"RUNTIME_NOT_READY"}, compact, with
// `"`, `\` and control bytes below 0x20 escaped (\b \t \n \f \r, others as
// \u00xx in lower-case hex) and every other byte of the id unchanged.
[[nodiscard]] std::string not_ready_reply(std::string_view id);

// Whether `bytes` is valid UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

}  // namespace brindle
