// A minimal reader for request lines: finds the raw text of the top-level
// members `id`, `op` and `args` without building a document, and refuses
// lines nested deeper than a limit. Echo mode answers from this alone; the
// normal mode uses it as a guard before the full parse.
#pragma once

#include <optional>
#include <string_view>

namespace brindle::sim {

inline constexpr int kMaxRequestDepth = 512;

struct RequestSpans {
  std::string_view id;    // raw JSON text of the member, empty when absent
  std::string_view op;    // raw JSON text, quotes included
  std::string_view args;  // raw JSON text
};

// Scans one line. Nothing when the line is not a JSON object (as far as a
// structural scan can tell) or is nested deeper than `max_depth`. Member
// names are compared in their raw form; escaped spellings are not matched.
[[nodiscard]] std::optional<RequestSpans> scan_request(std::string_view line,
                                                       int max_depth = kMaxRequestDepth);

// True when `raw` is a JSON string literal (starts and ends with a quote).
[[nodiscard]] bool is_string_literal(std::string_view raw);

}  // namespace brindle::sim
