#include "json/utf8.h"

#include <simdjson.h>

namespace brindle::json {

bool is_utf8(std::string_view bytes) { return simdjson::validate_utf8(bytes.data(), bytes.size()); }

std::optional<std::size_t> utf8_start(std::string_view bytes) {
  // A cut character is a lead byte followed by fewer continuation bytes
  // than it announces; only the last three bytes can hold one.
  std::size_t whole = bytes.size();
  std::size_t lead = bytes.size();
  while (lead > 0 && bytes.size() - lead < 3 && (static_cast<unsigned char>(bytes[lead - 1]) & 0xC0) == 0x80) --lead;
  if (lead > 0) {
    const auto c = static_cast<unsigned char>(bytes[lead - 1]);
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (bytes.size() - (lead - 1) < length) whole = lead - 1;
  }
  if (!is_utf8(bytes.substr(0, whole))) return std::nullopt;
  return whole;
}

}  // namespace brindle::json
