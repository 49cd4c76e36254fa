#pragma once
// The program's one check of UTF-8 text.

#include <string_view>

namespace brindle::json {

// Whether `bytes` is UTF-8 as RFC 3629 defines it: shortest forms only, no
// surrogates (U+D800..U+DFFF), nothing beyond U+10FFFF, no sequence cut
// short. The check runs on SIMD instructions where the processor has them.
[[nodiscard]] bool is_utf8(std::string_view bytes);

}  // namespace brindle::json
