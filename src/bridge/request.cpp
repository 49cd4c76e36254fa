#include "bridge/request.h"

#include <cstring>

#include <simdjson.h>

namespace brindle {

static_assert(kJsonPadding >= simdjson::SIMDJSON_PADDING);

namespace {

// One parser per thread, reused for every text that thread parses, so a parse
// allocates only when a text is larger than any before it on that thread.
// The parser's own depth limit counts an empty array or object as no level,
// so it is set one above ours and a parsed document is measured again by
// walking its containers, each of which counts as one level.
constexpr std::size_t kParserDepth = kMaxJsonDepth + 1;

// Whether `value` nests at most `levels_left` levels of arrays and objects.
bool nests_within(simdjson::dom::element value, std::size_t levels_left) {
  switch (value.type()) {
    case simdjson::dom::element_type::ARRAY: {
      if (levels_left == 0) return false;
      const simdjson::dom::array array = value.get_array().value_unsafe();
      for (simdjson::dom::element item : array) {
        if (!nests_within(item, levels_left - 1)) return false;
      }
      return true;
    }
    case simdjson::dom::element_type::OBJECT: {
      if (levels_left == 0) return false;
      const simdjson::dom::object object = value.get_object().value_unsafe();
      for (simdjson::dom::key_value_pair member : object) {
        if (!nests_within(member.value, levels_left - 1)) return false;
      }
      return true;
    }
    default:
      return true;
  }
}

// Nothing when the parser cannot be set up (out of memory).
simdjson::dom::parser* thread_parser() {
  thread_local simdjson::dom::parser parser;
  // A parser grows its capacity on demand but keeps its depth limit; set the
  // limit before the first use (and again should that have failed).
  if (parser.max_depth() != kParserDepth && parser.allocate(4096, kParserDepth) != simdjson::SUCCESS) {
    return nullptr;
  }
  return &parser;
}

}  // namespace

void frame_request(std::string& text) {
  char* at = text.data();
  char* const end = at + text.size();
  while ((at = static_cast<char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)))) != nullptr) {
    *at++ = ' ';
  }
  text.push_back('\n');
}

std::optional<std::string_view> find_id(std::string_view text, bool padded) {
  simdjson::dom::parser* parser = thread_parser();
  if (parser == nullptr) return std::nullopt;
  simdjson::dom::element root;
  if (parser->parse(text.data(), text.size(), !padded).get(root) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  // Nesting beyond the limit needs two bytes per level.
  if (text.size() >= 2 * (kMaxJsonDepth + 1) && !nests_within(root, kMaxJsonDepth)) return std::nullopt;
  simdjson::dom::object object;
  if (root.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
  std::string_view id;
  if (object["id"].get_string().get(id) != simdjson::SUCCESS) return std::nullopt;
  return id;
}

void release_json_storage() {
  simdjson::dom::parser* parser = thread_parser();
  if (parser != nullptr && parser->capacity() > (std::size_t{1} << 20)) {
    *parser = simdjson::dom::parser();  // set up again at its next use
  }
}

std::optional<std::string> request_id(std::string_view text) {
  auto id = find_id(text);
  if (!id) return std::nullopt;
  return std::string(*id);
}

std::string not_ready_reply(std::string_view id) {
  static constexpr std::string_view head = R"({"id":")";
  static constexpr std::string_view tail = R"(","ok":false,"reasonCode":"RUNTIME_NOT_READY"})";
  static constexpr char hex[] = "0123456789abcdef";
  std::string reply;
  reply.reserve(head.size() + id.size() + tail.size() + 8);
  reply += head;
  for (char c : id) {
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
          reply += "\\u00";
          reply += hex[byte >> 4];
          reply += hex[byte & 0xF];
        } else {
          reply += c;
        }
    }
  }
  reply += tail;
  return reply;
}

bool is_valid_utf8(std::string_view bytes) {
  return simdjson::validate_utf8(bytes.data(), bytes.size());
}

}  // namespace brindle
