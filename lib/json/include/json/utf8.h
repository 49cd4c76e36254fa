#pragma once
// The program's one check of UTF-8 text.

#include <cstddef>
#include <optional>
#include <string_view>

namespace brindle::json {

// Whether `bytes` is UTF-8 as RFC 3629 defines it: shortest forms only, no
// surrogates (U+D800..U+DFFF), nothing beyond U+10FFFF, no sequence cut
// short. The check runs on SIMD instructions where the processor has them.
[[nodiscard]] bool is_utf8(std::string_view bytes);

// Checks `bytes` as the start of a text whose rest is still to come: the
// number of leading bytes that are whole characters, all UTF-8, when they
// are; a character cut off at the end is not counted (the next check starts
// at its first byte). Nothing when the whole characters are not UTF-8.
[[nodiscard]] std::optional<std::size_t> utf8_start(std::string_view bytes);

}  // namespace brindle::json
