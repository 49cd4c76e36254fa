#include "json/utf8.h"

#include <simdjson.h>

namespace brindle::json {

bool is_utf8(std::string_view bytes) { return simdjson::validate_utf8(bytes.data(), bytes.size()); }

}  // namespace brindle::json
