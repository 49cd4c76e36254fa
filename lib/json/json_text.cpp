#include "json/json_text.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "json/utf8.h"

namespace brindle::json {

namespace {

// Bytes that a string may hold as they are, once the whole text is known to
// be UTF-8: all but the quotation mark, the reverse solidus and control
// bytes below 0x20.
constexpr std::array<bool, 256> kPlainStringByte = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x100; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

// Strings are scanned a vector of bytes at a time with the compiler's
// 16-byte vector type, which it maps onto one SIMD register (SSE2 on any
// x86-64).
typedef unsigned char Vector __attribute__((vector_size(16)));

// The bytes at `at` that end a run of plain string bytes: a quotation mark,
// a reverse solidus or anything below 0x20 (all ones in their lanes).
Vector stops_at(const unsigned char* at) {
  Vector bytes;
  std::memcpy(&bytes, at, sizeof bytes);
  return (bytes < 0x20) | (bytes == '"') | (bytes == '\\');
}

bool none(Vector lanes) {
  std::uint64_t halves[2];
  std::memcpy(halves, &lanes, sizeof halves);
  return (halves[0] | halves[1]) == 0;
}

// Whether all sizeof(Vector) bytes at `at` are plain string bytes.
bool all_plain(const unsigned char* at) { return none(stops_at(at)); }

// The same for four vectors at once: one test and one branch for 64 bytes,
// which is what a long string is scanned at.
bool all_plain_4(const unsigned char* at) {
  return none(stops_at(at) | stops_at(at + sizeof(Vector)) | stops_at(at + 2 * sizeof(Vector)) |
              stops_at(at + 3 * sizeof(Vector)));
}

int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Scanner {
 public:
  explicit Scanner(std::string_view text)
      : begin_(reinterpret_cast<const unsigned char*>(text.data())), at_(begin_), end_(begin_ + text.size()) {}

  std::optional<Value> document(std::span<Wanted> wanted) {
    skip_space();
    std::optional<Value> root = value(0, wanted);
    if (!root) return std::nullopt;
    skip_space();
    if (at_ != end_) return std::nullopt;
    return root;
  }

 private:
  const unsigned char* begin_;
  const unsigned char* at_;
  const unsigned char* end_;

  std::string_view view(const unsigned char* from) const {
    return {reinterpret_cast<const char*>(from), static_cast<std::size_t>(at_ - from)};
  }

  void skip_space() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size()) return false;
    for (char c : word) {
      if (*at_++ != static_cast<unsigned char>(c)) return false;
    }
    return true;
  }

  // `levels` arrays and objects enclose this value. With `wanted`, the value
  // is the top level and an object's members are looked up.
  std::optional<Value> value(std::size_t levels, std::span<Wanted> wanted) {
    if (at_ == end_) return std::nullopt;
    const unsigned char* const start = at_;
    Kind kind;
    bool ok;
    switch (*at_) {
      case '{': kind = Kind::object, ok = object(levels + 1, wanted); break;
      case '[': kind = Kind::array, ok = array(levels + 1); break;
      case '"': kind = Kind::string, ok = string(nullptr); break;
      case 't': kind = Kind::boolean_true, ok = literal("true"); break;
      case 'f': kind = Kind::boolean_false, ok = literal("false"); break;
      case 'n': kind = Kind::null, ok = literal("null"); break;
      default: kind = Kind::number, ok = number(); break;
    }
    if (!ok) return std::nullopt;
    return Value{kind, view(start)};
  }

  bool object(std::size_t levels, std::span<Wanted> wanted) {
    if (levels > kMaxJsonDepth) return false;
    ++at_;
    skip_space();
    if (at_ != end_ && *at_ == '}') return ++at_, true;
    for (;;) {
      if (at_ == end_ || *at_ != '"') return false;
      const unsigned char* const key_start = at_;
      bool escaped = false;
      if (!string(&escaped)) return false;
      const Value key{Kind::string, view(key_start)};
      skip_space();
      if (at_ == end_ || *at_ != ':') return false;
      ++at_;
      skip_space();
      const std::optional<Value> member = value(levels, {});
      if (!member) return false;
      if (!wanted.empty()) note_member(key, escaped, *member, wanted);
      skip_space();
      if (at_ == end_) return false;
      if (*at_ == '}') return ++at_, true;
      if (*at_ != ',') return false;
      ++at_;
      skip_space();
    }
  }

  static void note_member(Value key, bool escaped, Value member, std::span<Wanted> wanted) {
    const std::string_view raw = key.text.substr(1, key.text.size() - 2);
    std::string unescaped;
    if (escaped) unescaped = unescape(key);
    const std::string_view name = escaped ? std::string_view(unescaped) : raw;
    for (Wanted& entry : wanted) {
      if (entry.key != name) continue;
      if (entry.value) entry.repeated = true;
      else entry.value = member;
    }
  }

  bool array(std::size_t levels) {
    if (levels > kMaxJsonDepth) return false;
    ++at_;
    skip_space();
    if (at_ != end_ && *at_ == ']') return ++at_, true;
    for (;;) {
      if (!value(levels, {})) return false;
      skip_space();
      if (at_ == end_) return false;
      if (*at_ == ']') return ++at_, true;
      if (*at_ != ',') return false;
      ++at_;
      skip_space();
    }
  }

  // A string from its opening quotation mark; `escaped` learns whether it
  // holds an escape.
  bool string(bool* escaped) {
    ++at_;
    for (;;) {
      while (static_cast<std::size_t>(end_ - at_) >= 4 * sizeof(Vector) && all_plain_4(at_)) at_ += 4 * sizeof(Vector);
      while (static_cast<std::size_t>(end_ - at_) >= sizeof(Vector) && all_plain(at_)) at_ += sizeof(Vector);
      while (at_ != end_ && kPlainStringByte[*at_]) ++at_;
      if (at_ == end_) return false;
      const unsigned char c = *at_;
      if (c == '"') return ++at_, true;
      if (c == '\\') {
        if (escaped != nullptr) *escaped = true;
        if (++at_ == end_) return false;
        switch (*at_) {
          case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
            ++at_;
            break;
          case 'u':
            if (end_ - at_ < 5) return false;
            for (int i = 1; i <= 4; ++i) {
              if (hex_digit(at_[i]) < 0) return false;
            }
            at_ += 5;
            break;
          default:
            return false;
        }
      } else {
        return false;  // a control byte
      }
    }
  }

  bool digits() {
    const unsigned char* const start = at_;
    while (at_ != end_ && *at_ >= '0' && *at_ <= '9') ++at_;
    return at_ != start;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, of any length.
  bool number() {
    if (*at_ == '-') ++at_;
    if (at_ == end_) return false;
    if (*at_ == '0') {
      ++at_;
    } else if (!digits()) {
      return false;
    }
    if (at_ != end_ && *at_ == '.') {
      ++at_;
      if (!digits()) return false;
    }
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
      ++at_;
      if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
      if (!digits()) return false;
    }
    return true;
  }
};

// The code unit of the \u escape whose 'u' is at `at`.
std::uint32_t code_unit(const char* at) {
  std::uint32_t unit = 0;
  for (int i = 1; i <= 4; ++i) unit = unit << 4 | static_cast<std::uint32_t>(hex_digit(static_cast<unsigned char>(at[i])));
  return unit;
}

bool is_high_surrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Walks the escapes of a string value's content: calls `plain(bytes)` for
// runs without escapes and `code(point)` for each escaped code point, where a
// high surrogate escape directly followed by a low one counts as one.
template <typename Plain, typename Code>
void walk_string(Value string, Plain plain, Code code) {
  const std::string_view content = string.text.substr(1, string.text.size() - 2);
  std::size_t i = 0;
  while (i < content.size()) {
    const std::size_t slash = content.find('\\', i);
    const std::size_t stop = slash == std::string_view::npos ? content.size() : slash;
    if (stop > i) plain(content.substr(i, stop - i));
    if (stop == content.size()) return;
    const char kind = content[stop + 1];
    i = stop + 2;
    switch (kind) {
      case 'b': code(0x08); break;
      case 'f': code(0x0C); break;
      case 'n': code(0x0A); break;
      case 'r': code(0x0D); break;
      case 't': code(0x09); break;
      case 'u': {
        std::uint32_t unit = code_unit(content.data() + stop + 1);
        i = stop + 6;
        if (is_high_surrogate(unit) && i + 6 <= content.size() && content[i] == '\\' && content[i + 1] == 'u') {
          const std::uint32_t next = code_unit(content.data() + i + 1);
          if (is_low_surrogate(next)) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
            i += 6;
          }
        }
        code(unit);
        break;
      }
      default: code(static_cast<unsigned char>(kind)); break;  // " \ /
    }
  }
}

void append_code_point(std::string& out, std::uint32_t point) {
  if (point < 0x80) {
    out.push_back(static_cast<char>(point));
  } else if (point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | point >> 6));
    out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
  } else if (point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | point >> 12));
    out.push_back(static_cast<char>(0x80 | (point >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | point >> 18));
    out.push_back(static_cast<char>(0x80 | (point >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (point >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
  }
}

}  // namespace

std::optional<Utf8Text> checked_utf8(std::string_view bytes) {
  if (!is_utf8(bytes)) return std::nullopt;
  return Utf8Text(bytes);
}

std::optional<Utf8Text> checked_utf8(std::string_view bytes, std::size_t checked) {
  if (checked > bytes.size() || !is_utf8(bytes.substr(checked))) return std::nullopt;
  return Utf8Text(bytes);
}

std::optional<Value> read(Utf8Text text, std::span<Wanted> wanted) {
  for (Wanted& entry : wanted) {
    entry.value.reset();
    entry.repeated = false;
  }
  // Outside strings a byte of 0x80 or more is a grammar error anyway, so the
  // scanner takes such bytes as plain once the whole text is UTF-8.
  std::optional<Value> root = Scanner(text.bytes()).document(wanted);
  if (!root || root->kind != Kind::object) {
    for (Wanted& entry : wanted) {
      entry.value.reset();
      entry.repeated = false;
    }
  }
  return root;
}

std::optional<Value> read(std::string_view text, std::span<Wanted> wanted) {
  const std::optional<Utf8Text> checked = checked_utf8(text);
  if (!checked) {
    for (Wanted& entry : wanted) {
      entry.value.reset();
      entry.repeated = false;
    }
    return std::nullopt;
  }
  return read(*checked, wanted);
}

std::string unescape(Value string) {
  std::string out;
  out.reserve(string.text.size());
  walk_string(
      string, [&](std::string_view bytes) { out.append(bytes); },
      [&](std::uint32_t point) { append_code_point(out, point); });
  return out;
}

bool is_unicode(Value string) {
  bool unicode = true;
  walk_string(
      string, [](std::string_view) {},
      [&](std::uint32_t point) { unicode = unicode && !(point >= 0xD800 && point <= 0xDFFF); });
  return unicode;
}

}  // namespace brindle::json
