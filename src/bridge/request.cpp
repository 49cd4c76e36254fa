#include "bridge/request.h"

#include <cstring>

namespace brindle {

void frame_request(std::string& text) {
  char* at = text.data();
  char* const end = at + text.size();
  while ((at = static_cast<char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)))) != nullptr) {
    *at++ = ' ';
  }
  text.push_back('\n');
}

namespace {

template <typename Text>
std::optional<std::string> id_of(Text text) {
  json::Wanted id[] = {{"id"}};
  if (!json::read(text, id) || !id[0].value || id[0].repeated || id[0].value->kind != json::Kind::string) {
    return std::nullopt;
  }
  return json::unescape(*id[0].value);
}

}  // namespace

std::optional<std::string> find_id(std::string_view text) { return id_of(text); }

std::optional<std::string> find_id(json::Utf8Text text) { return id_of(text); }

std::string not_ready_reply(std::string_view id) {
  static constexpr std::string_view head = R"({"id":")";
  static constexpr std::string_view tail = R"(","ok":false,"reasonCode":"RUNTIME_NOT_READY"})";
  static constexpr char hex[] = "0123456789abcdef";
  std::string reply;
  reply.reserve(head.size() + id.size() + tail.size() + 8);
  reply += head;
  const auto escape_unit = [&](unsigned unit) {
    reply += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) reply += hex[unit >> shift & 0xF];
  };
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': reply += "\\\""; break;
      case '\\': reply += "\\\\"; break;
      case '\b': reply += "\\b"; break;
      case '\t': reply += "\\t"; break;
      case '\n': reply += "\\n"; break;
      case '\f': reply += "\\f"; break;
      case '\r': reply += "\\r"; break;
      default:
        if (byte < 0x20) {
          escape_unit(byte);
        } else if (byte == 0xED && i + 2 < id.size() && (static_cast<unsigned char>(id[i + 1]) & 0xE0) == 0xA0) {
          // The three-byte form of a lone surrogate, as find_id gives it.
          escape_unit(0xD000 | (static_cast<unsigned char>(id[i + 1]) & 0x3Fu) << 6 |
                      (static_cast<unsigned char>(id[i + 2]) & 0x3Fu));
          i += 2;
        } else {
          reply += c;
        }
    }
  }
  reply += tail;
  return reply;
}

}  // namespace brindle
