#pragma once
// A validating reader of JSON texts for a program that forwards texts
// unchanged and needs only a few of their top-level members. It accepts
// exactly RFC 8259's grammar over UTF-8 input, whatever the numbers' size
// and whatever the escapes name (a lone surrogate escape is grammar), nested
// at most kMaxJsonDepth arrays and objects deep. It builds no tree and keeps
// no storage between calls: members are handed back as views of the text.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brindle::json {

// Deepest nesting of arrays and objects that counts as JSON; anything deeper
// is treated like text that does not parse.
inline constexpr std::size_t kMaxJsonDepth = 127;

enum class Kind { object, array, string, number, boolean_true, boolean_false, null };

// One value of a text: its kind and its exact span, quotes and brackets
// included.
struct Value {
  Kind kind = Kind::null;
  std::string_view text;
};

// A top-level member asked for by name. After read: `value` holds its first
// occurrence, `repeated` tells whether the object has it more than once.
// Names compare after unescaping, so "i\u0064" names the member `id`.
struct Wanted {
  Wanted(std::string_view name) : key(name) {}  // NOLINT: lists of names read best as {"id"}

  std::string_view key;
  std::optional<Value> value;
  bool repeated = false;
};

// Bytes already checked to be UTF-8 (json/utf8.h), so that a caller that
// needs the answer of the check itself does not have `read` check again.
class Utf8Text {
 public:
  [[nodiscard]] std::string_view bytes() const { return bytes_; }

 private:
  friend std::optional<Utf8Text> checked_utf8(std::string_view bytes);
  friend std::optional<Utf8Text> checked_utf8(std::string_view bytes, std::size_t checked);
  explicit Utf8Text(std::string_view bytes) : bytes_(bytes) {}
  std::string_view bytes_;
};

// `bytes` as a Utf8Text when they are UTF-8; nothing otherwise.
[[nodiscard]] std::optional<Utf8Text> checked_utf8(std::string_view bytes);

// The same for bytes whose first `checked` bytes utf8_start counted as
// whole characters (for a text read in pieces): only the rest is checked.
[[nodiscard]] std::optional<Utf8Text> checked_utf8(std::string_view bytes, std::size_t checked);

// The value of `text` when it is one JSON text, surrounded by white space at
// most; nothing otherwise (text that is not UTF-8 included). When that value
// is an object, `wanted` is filled from its members (and otherwise left
// empty).
[[nodiscard]] std::optional<Value> read(std::string_view text, std::span<Wanted> wanted = {});

// The same for a text already checked: one pass over its bytes.
[[nodiscard]] std::optional<Value> read(Utf8Text text, std::span<Wanted> wanted = {});

// The characters of a string value (as `read` gave it), unescaped. A lone
// surrogate escape becomes the three-byte form of its code unit, so distinct
// strings stay distinct; `is_unicode` tells such strings apart.
[[nodiscard]] std::string unescape(Value string);

// Whether a string value names only Unicode scalar values (no lone surrogate
// escapes), so that unescaping it gives valid UTF-8.
[[nodiscard]] bool is_unicode(Value string);

}  // namespace brindle::json
