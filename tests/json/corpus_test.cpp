// The JSON reader against the JSON parsing corpus: every y_ case is
// accepted, every n_ case refused, and every i_ case decided as the table
// below writes down. The file exported by export-corpus.mjs is named by
// BRINDLE_JSON_CORPUS.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/request.h"
#include "json/json_text.h"

namespace brindle::json {
namespace {

struct Case {
  std::string name;
  std::string bytes;
};

std::string from_hex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

// The cases whose bytes are not UTF-8, which the exported corpus carries with
// U+FFFD in their place; made again from what their names say.
const std::map<std::string, std::string, std::less<>> kRawCases = {
    {"i_string_UTF-16LE_with_BOM.json", std::string("\xff\xfe[\0\"\0\xe9\0\"\0]\0", 12)},
    {"i_string_utf16BE_no_BOM.json", std::string("\0[\0\"\0\xe9\0\"\0]", 10)},
    {"i_string_utf16LE_no_BOM.json", std::string("[\0\"\0\xe9\0\"\0]\0", 10)},
    {"i_string_UTF-8_invalid_sequence.json", "[\"\xe6\x97\xa5\xd1\x88\xfa\"]"},
    {"i_string_UTF8_surrogate_U+D800.json", "[\"\xed\xa0\x80\"]"},
    {"i_string_invalid_utf-8.json", "[\"\xff\"]"},
    {"i_string_iso_latin_1.json", "[\"\xe9\"]"},
    {"i_string_lone_utf8_continuation_byte.json", "[\"\x81\"]"},
    {"i_string_not_in_unicode_range.json", "[\"\xf4\xbf\xbf\xbf\"]"},
    {"i_string_overlong_sequence_2_bytes.json", "[\"\xc0\xaf\"]"},
    {"i_string_overlong_sequence_6_bytes.json", "[\"\xfc\x83\xbf\xbf\xbf\xbf\"]"},
    {"i_string_overlong_sequence_6_bytes_null.json", "[\"\xfc\x80\x80\x80\x80\x80\"]"},
    {"i_string_truncated-utf-8.json", "[\"\xe0\xff\"]"},
    {"n_array_a_invalid_utf8.json", "[a\xe5]"},
    {"n_array_invalid_utf8.json", "[\xff]"},
    {"n_number_invalid-utf-8-in-bigger-int.json", "[123\xe5]"},
    {"n_number_invalid-utf-8-in-exponent.json", "[1e1\xe5]"},
    {"n_number_invalid-utf-8-in-int.json", "[0\xe5]\n"},
    {"n_number_real_with_invalid_utf8_after_e.json", "[1e\xe5]"},
    {"n_object_lone_continuation_byte_in_key_and_trailing_comma.json", "{\"\xb9\":\"0\",}"},
    {"n_string_invalid-utf-8-in-escape.json", "[\"\\u\xe5\"]"},
    {"n_string_invalid_utf8_after_escape.json", "[\"\\\xe5\"]"},
    {"n_structure_incomplete_UTF8_BOM.json", "\xef\xbb{}"},
    {"n_structure_lone-invalid-utf-8.json", "\xe5"},
    {"n_structure_single_eacute.json", "\xe9"},
};

// The i_ cases, decided. Accepted: numbers of any size (the shell forwards
// the text and reads no number) and lone surrogate escapes (grammar, and what
// JSON.stringify writes for a lone surrogate). Refused: bytes that are not
// UTF-8 (the pipes carry UTF-8), UTF-16, a byte-order mark (not part of the
// grammar), and nesting beyond 127 levels.
const std::map<std::string, bool, std::less<>> kImplementationDefined = {
    {"i_number_double_huge_neg_exp.json", true},
    {"i_number_huge_exp.json", true},
    {"i_number_neg_int_huge_exp.json", true},
    {"i_number_pos_double_huge_exp.json", true},
    {"i_number_real_neg_overflow.json", true},
    {"i_number_real_pos_overflow.json", true},
    {"i_number_real_underflow.json", true},
    {"i_number_too_big_neg_int.json", true},
    {"i_number_too_big_pos_int.json", true},
    {"i_number_very_big_negative_int.json", true},
    {"i_object_key_lone_2nd_surrogate.json", true},
    {"i_string_1st_surrogate_but_2nd_missing.json", true},
    {"i_string_1st_valid_surrogate_2nd_invalid.json", true},
    {"i_string_incomplete_surrogate_and_escape_valid.json", true},
    {"i_string_incomplete_surrogate_pair.json", true},
    {"i_string_incomplete_surrogates_escape_valid.json", true},
    {"i_string_invalid_lonely_surrogate.json", true},
    {"i_string_invalid_surrogate.json", true},
    {"i_string_inverted_surrogates_U+1D11E.json", true},
    {"i_string_lone_second_surrogate.json", true},
    {"i_string_UTF-16LE_with_BOM.json", false},
    {"i_string_UTF-8_invalid_sequence.json", false},
    {"i_string_UTF8_surrogate_U+D800.json", false},
    {"i_string_invalid_utf-8.json", false},
    {"i_string_iso_latin_1.json", false},
    {"i_string_lone_utf8_continuation_byte.json", false},
    {"i_string_not_in_unicode_range.json", false},
    {"i_string_overlong_sequence_2_bytes.json", false},
    {"i_string_overlong_sequence_6_bytes.json", false},
    {"i_string_overlong_sequence_6_bytes_null.json", false},
    {"i_string_truncated-utf-8.json", false},
    {"i_string_utf16BE_no_BOM.json", false},
    {"i_string_utf16LE_no_BOM.json", false},
    {"i_structure_500_nested_arrays.json", false},
    {"i_structure_UTF-8_BOM_empty_object.json", false},
};

std::vector<Case> load_corpus() {
  const char* path = std::getenv("BRINDLE_JSON_CORPUS");
  if (path == nullptr) return {};
  std::ifstream file(path);
  std::vector<Case> cases;
  std::string line;
  while (std::getline(file, line)) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    Case c{line.substr(0, tab), from_hex(std::string_view(line).substr(tab + 1))};
    if (const auto raw = kRawCases.find(c.name); raw != kRawCases.end()) c.bytes = raw->second;
    cases.push_back(std::move(c));
  }
  return cases;
}

TEST(JsonCorpus, AcceptsEveryYCaseRefusesEveryNCaseAndDecidesEveryICase) {
  const std::vector<Case> cases = load_corpus();
  ASSERT_EQ(cases.size(), 318u) << "corpus not found or not whole (BRINDLE_JSON_CORPUS)";
  std::map<char, int> counted;
  std::size_t raw_found = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const char kind = c.name[0];
    ++counted[kind];
    if (kRawCases.contains(c.name)) ++raw_found;
    // What the export could not carry must have been made from the name.
    EXPECT_TRUE(kRawCases.contains(c.name) || c.bytes.find("\xef\xbf\xbd") == std::string::npos)
        << "U+FFFD stands for bytes that are not UTF-8";
    bool expected;
    if (kind == 'y') {
      expected = true;
    } else if (kind == 'n') {
      expected = false;
    } else {
      const auto decided = kImplementationDefined.find(c.name);
      ASSERT_NE(decided, kImplementationDefined.end()) << "i_ case without a decision";
      expected = decided->second;
    }
    EXPECT_EQ(read(c.bytes).has_value(), expected);
    // As the member of a request, the case decides whether the request is usable.
    const std::string request = "{\"id\":\"c\",\"args\":" + c.bytes + "}";
    if (expected) {
      EXPECT_EQ(find_id(request), "c") << request;
    }
  }
  EXPECT_EQ(counted['y'], 95);
  EXPECT_EQ(counted['n'], 188);
  EXPECT_EQ(counted['i'], 35);
  EXPECT_EQ(raw_found, kRawCases.size()) << "a case made from its name is not in the corpus";
}

}  // namespace
}  // namespace brindle::json
