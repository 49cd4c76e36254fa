// The program's one UTF-8 check, and the reader's use of it.
#include "json/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "json/json_text.h"

namespace brindle::json {
namespace {

// `bytes` is a std::string so that a case can hold a NUL, given an explicit length; `what` only
// labels failures.
struct Utf8Case {
  std::string bytes;
  bool valid;
  const char* what;
};

// Valid rows sit on the edges of each sequence length, and refused rows lie just past them: c2 80
// is the lowest two-byte form, c1 bf the highest overlong one.
const Utf8Case kUtf8Cases[] = {
      {"", true, "empty"},
      {"a\x7f", true, "one byte, highest"},
      {"\xc2\x80\xdf\xbf", true, "two bytes, lowest and highest"},
      {"\xe0\xa0\x80\xef\xbf\xbf", true, "three bytes, lowest and highest"},
      {"\xed\x9f\xbf\xee\x80\x80", true, "three bytes either side of the surrogates"},
      {"\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", true, "four bytes, U+10000 and U+10FFFF"},
      {std::string("a\0b", 3), true, "a NUL byte is UTF-8"},
      {"\xc0\xaf", false, "overlong two bytes (/)"},
      {"\xc1\xbf", false, "overlong two bytes, highest"},
      {"\xe0\x80\xaf", false, "overlong three bytes"},
      {"\xe0\x9f\xbf", false, "overlong three bytes, highest"},
      {"\xf0\x80\x80\xaf", false, "overlong four bytes"},
      {"\xf0\x8f\xbf\xbf", false, "overlong four bytes, highest"},
      {"\xed\xa0\x80", false, "high surrogate U+D800"},
      {"\xed\xbf\xbf", false, "low surrogate U+DFFF"},
      {"\xed\xa0\xbd\xed\xb8\x80", false, "a surrogate pair written as two sequences"},
      {"\xf4\x90\x80\x80", false, "U+110000"},
      {"\xf5\x80\x80\x80", false, "lead byte F5"},
      {"\xff", false, "byte FF"},
      {"\x80", false, "a lone continuation byte"},
      {"\xc3", false, "two bytes cut short"},
      {"\xe4\xb8", false, "three bytes cut short"},
      {"\xf0\x9d\x84", false, "four bytes cut short"},
      {"\xc3" "a", false, "a continuation byte missing"},
      {"\xe4\xb8\xad\xe4", false, "cut short after a valid one"},
};

TEST(Utf8, AcceptsShortestFormsOfScalarValuesOnly) {
  for (const Utf8Case& c : kUtf8Cases) {
    // Also deep in a long text, where the check runs on wide words.
    const std::string padded = std::string(61, 'x') + c.bytes + std::string(70, 'y');
    // With 61 bytes in front, a four-byte sequence fills bytes 61 to 64 and so crosses a 64-byte
    // boundary. The y's after it are no continuation bytes, so a sequence cut short stays invalid.
    // In a JSON string the NUL case is refused all the same, as a raw control character.
    EXPECT_EQ(is_utf8(c.bytes), c.valid) << c.what;
    EXPECT_EQ(is_utf8(padded), c.valid) << c.what << ", padded";
    EXPECT_EQ(checked_utf8(padded).has_value(), c.valid) << c.what << ", checked";
    // The reader refuses what the check refuses, wherever it stands.
    EXPECT_EQ(read("[\"" + padded + "\"]").has_value(), c.valid && c.bytes.find('\0') == std::string::npos)
        << c.what << ", in a string";
  }
}

TEST(Utf8, ATextCheckedInTwoPiecesGetsTheVerdictOfTheWhole) {
  for (const Utf8Case& c : kUtf8Cases) {
    // The closing three-byte character lets cuts fall inside a valid sequence too. Its lead byte
    // cannot complete a case that was cut short.
    const std::string text = "ab" + c.bytes + "\xe4\xb8\xad";
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      const std::optional<std::size_t> whole = utf8_start(std::string_view(text).substr(0, cut));
      // No value means the first piece is already wrong whatever follows, which only an invalid
      // case may cause. A character merely cut off at the end must still give a position.
      if (!whole) {
        EXPECT_FALSE(c.valid) << c.what << ", cut at " << cut;
        continue;
      }
      EXPECT_LE(*whole, cut) << c.what;
      // A four-byte character can have three bytes before the cut. For the U+10000 case, which
      // starts at 2, a cut at 5 must give 2.
      EXPECT_GE(*whole + 3, cut) << c.what << ": at most a cut character is left for later";
      // The second check starts at the returned position, not at the cut, so the split character
      // is read whole.
      EXPECT_EQ(checked_utf8(text, *whole).has_value(), c.valid) << c.what << ", cut at " << cut;
    }
  }
}

TEST(Utf8, ACheckedTextReadsAsTheUncheckedOne) {
  const std::string text = "{\"id\":\"\xe4\xb8\xad\",\"n\":[1,2]}";
  const auto checked = checked_utf8(text);
  ASSERT_TRUE(checked);
  // Being a view, `checked` is usable only while `text` lives and stays unchanged.
  EXPECT_EQ(checked->bytes().data(), text.data()) << "a view of the same bytes, not a copy";
  // Each read writes its results into the array it is given, so two arrays are needed to compare
  // them.
  Wanted from_checked[] = {{"id"}};
  Wanted from_text[] = {{"id"}};
  ASSERT_TRUE(read(*checked, from_checked));
  ASSERT_TRUE(read(text, from_text));
  EXPECT_EQ(from_checked[0].value->text, from_text[0].value->text);
}

}  // namespace
}  // namespace brindle::json
