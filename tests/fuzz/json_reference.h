#pragma once
// A slow, plain JSON reader used as the reference for the bridge's id lookup:
// written straight from RFC 8259's grammar, sharing no code with the
// production reader. It accepts what the grammar accepts over UTF-8 input,
// numbers of any size and lone surrogate escapes included, within the one
// limit the bridge sets: at most kMaxJsonDepth nested arrays and objects.
// An object that names `id` twice has no id.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/request.h"

namespace brindle::reference {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Whether the text is one JSON text, white space around it allowed.
  bool whole_text() {
    skip_space();
    if (!value(0, nullptr)) return false;
    skip_space();
    return at_ == text_.size();
  }

  // The top-level string `id` of an object document; nothing otherwise.
  std::optional<std::string> top_level_id() {
    skip_space();
    std::optional<std::string> id;
    bool is_object = peek() == '{';
    if (!value(0, is_object ? &id : nullptr)) return std::nullopt;
    skip_space();
    if (at_ != text_.size() || id_named_twice_) return std::nullopt;
    return is_object ? id : std::nullopt;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  bool id_named_twice_ = false;

  int peek() const { return at_ < text_.size() ? static_cast<unsigned char>(text_[at_]) : -1; }
  void skip_space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  bool literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // `levels` containers enclose this value. With `id`, the value must be an
  // object and its first `id` member, when a string, is stored there.
  bool value(std::size_t levels, std::optional<std::string>* id) {
    skip_space();
    switch (peek()) {
      case '{': return object(levels + 1, id);
      case '[': return array(levels + 1);
      case '"': return string(nullptr);
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }

  bool object(std::size_t levels, std::optional<std::string>* id) {
    if (levels > kMaxJsonDepth) return false;
    ++at_;
    skip_space();
    if (peek() == '}') return ++at_, true;
    bool id_seen = false;
    for (;;) {
      skip_space();
      std::string key;
      if (peek() != '"' || !string(&key)) return false;
      skip_space();
      if (peek() != ':') return false;
      ++at_;
      skip_space();
      if (id != nullptr && key == "id" && id_seen) id_named_twice_ = true;
      if (id != nullptr && !id_seen && key == "id") {
        id_seen = true;
        if (peek() == '"') {
          std::string text;
          if (!string(&text)) return false;
          *id = std::move(text);
        } else if (!value(levels, nullptr)) {
          return false;
        }
      } else if (!value(levels, nullptr)) {
        return false;
      }
      skip_space();
      if (peek() == ',') {
        ++at_;
        continue;
      }
      if (peek() == '}') return ++at_, true;
      return false;
    }
  }

  bool array(std::size_t levels) {
    if (levels > kMaxJsonDepth) return false;
    ++at_;
    skip_space();
    if (peek() == ']') return ++at_, true;
    for (;;) {
      if (!value(levels, nullptr)) return false;
      skip_space();
      if (peek() == ',') {
        ++at_;
        continue;
      }
      if (peek() == ']') return ++at_, true;
      return false;
    }
  }

  static void put_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  std::optional<std::uint32_t> hex4() {
    if (at_ + 4 > text_.size()) return std::nullopt;
    std::uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      code <<= 4;
      if (c >= '0' && c <= '9') code |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') code |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') code |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return std::nullopt;
    }
    return code;
  }

  // One UTF-8 sequence starting at at_ (shortest form, no surrogates).
  bool utf8_sequence(std::string* out) {
    const auto lead = static_cast<unsigned char>(text_[at_]);
    std::size_t extra;
    std::uint32_t code;
    if (lead >= 0xC2 && lead <= 0xDF) extra = 1, code = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF) extra = 2, code = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4) extra = 3, code = lead & 0x07;
    else return false;
    if (at_ + extra >= text_.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto c = static_cast<unsigned char>(text_[at_ + k]);
      if ((c & 0xC0) != 0x80) return false;
      code = (code << 6) | (c & 0x3F);
    }
    if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10FFFF))) return false;
    if (code >= 0xD800 && code <= 0xDFFF) return false;
    if (out != nullptr) out->append(text_.substr(at_, extra + 1));
    at_ += extra + 1;
    return true;
  }

  bool string(std::string* out) {
    ++at_;  // the opening quote
    for (;;) {
      if (at_ >= text_.size()) return false;
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') return ++at_, true;
      if (c < 0x20) return false;
      if (c >= 0x80) {
        if (!utf8_sequence(out)) return false;
        continue;
      }
      if (c != '\\') {
        if (out != nullptr) *out += static_cast<char>(c);
        ++at_;
        continue;
      }
      if (++at_ >= text_.size()) return false;
      const char e = text_[at_++];
      char plain = 0;
      switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
          auto code = hex4();
          if (!code) return false;
          // A high surrogate joins a low one right after it; any other
          // surrogate stands alone as the three-byte form of its code unit.
          if (*code >= 0xD800 && *code <= 0xDBFF && text_.substr(at_, 2) == "\\u") {
            const std::size_t next = at_;
            at_ += 2;
            auto low = hex4();
            if (low && *low >= 0xDC00 && *low <= 0xDFFF) *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
            else at_ = next;  // read again as an escape of its own
          }
          if (out != nullptr) put_utf8(*out, *code);
          continue;
        }
        default: return false;
      }
      if (out != nullptr) *out += plain;
    }
  }

  bool number() {
    const std::size_t start = at_;
    if (peek() == '-') ++at_;
    if (peek() == '0') {
      ++at_;
    } else if (peek() >= '1' && peek() <= '9') {
      while (peek() >= '0' && peek() <= '9') ++at_;
    } else {
      return false;
    }
    if (peek() == '.') {
      ++at_;
      if (!(peek() >= '0' && peek() <= '9')) return false;
      while (peek() >= '0' && peek() <= '9') ++at_;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++at_;
      if (peek() == '+' || peek() == '-') ++at_;
      if (!(peek() >= '0' && peek() <= '9')) return false;
      while (peek() >= '0' && peek() <= '9') ++at_;
    }
    return at_ > start;
  }
};

[[nodiscard]] inline bool is_json(std::string_view text) { return Reader(text).whole_text(); }

[[nodiscard]] inline std::optional<std::string> top_level_id(std::string_view text) {
  return Reader(text).top_level_id();
}

}  // namespace brindle::reference
