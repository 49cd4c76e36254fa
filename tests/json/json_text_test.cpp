// The JSON reader's own contract beyond the corpus: the members it hands
// back, the depth limit, and unescaping.
#include "json/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace brindle::json {
namespace {

TEST(JsonRead, HandsBackTopLevelMembersAsExactSpans) {
  Wanted members[] = {{"id"}, {"args"}, {"n"}, {"missing"}};
  const std::string text = " {\"args\" : {\"id\":\"inner\"} ,\"id\":\"a\\\"b\",\"n\":-0.5e+10 ,\"n\":null}\r\n";
  const auto root = read(text, members);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->kind, Kind::object);
  // The root's span leaves out the white space around it: one leading space and the trailing \r\n
  // are three characters, hence size() - 3 from index 1.
  EXPECT_EQ(root->text, text.substr(1, text.size() - 3));
  EXPECT_EQ(members[0].value->text, "\"a\\\"b\"");
  // The `id` inside `args` is one level down, so it does not count as a repeat.
  EXPECT_FALSE(members[0].repeated);
  EXPECT_EQ(members[1].value->kind, Kind::object);
  EXPECT_EQ(members[1].value->text, "{\"id\":\"inner\"}");
  // The first `n` is the one kept; the later null only sets `repeated`.
  EXPECT_EQ(members[2].value->kind, Kind::number);
  EXPECT_EQ(members[2].value->text, "-0.5e+10");
  EXPECT_TRUE(members[2].repeated);
  EXPECT_FALSE(members[3].value);

  // Not an object, or not JSON: no members, even when the names occur.
  EXPECT_TRUE(read(R"(["id","a"])", members));
  // The array still held the spans of the read above, so a read must also clear what it does not
  // find.
  EXPECT_FALSE(members[0].value);
  EXPECT_FALSE(read(R"({"id":"a"} x)", members));
  // The `id` was complete before the stray x, yet a refused text hands back no member.
  EXPECT_FALSE(members[0].value);
}

TEST(JsonRead, NestsAtMost127Levels) {
  for (std::size_t depth : {1u, 126u, 127u, 128u, 200u}) {
    SCOPED_TRACE(depth);
    const std::string arrays = std::string(depth, '[') + std::string(depth, ']');
    std::string objects;
    // The innermost 0 adds no level: depth 2 gives {"k":{"k":0}}.
    for (std::size_t i = 0; i < depth; ++i) objects += "{\"k\":";
    objects += "0" + std::string(depth, '}');
    EXPECT_EQ(read(arrays).has_value(), depth <= kMaxJsonDepth);
    EXPECT_EQ(read(objects).has_value(), depth <= kMaxJsonDepth);
  }
}

TEST(JsonRead, FindsEveryStringEndEscapeAndBadByteAtAnyOffset) {
  // Strings are scanned 64 and then 16 bytes at a time: what stops the scan
  // must be seen wherever it falls in such a run.
  struct Case {
    std::string inner;
    bool accepted;
  };
  // A raw quote ends the string early and leaves the z's stray, 0xc3 lacks its continuation byte,
  // and the lone backslash forms \z, which is no JSON escape.
  const Case cases[] = {
      {"\\n", true},  {"\\u00e9", true}, {"\xc3\xa9", true}, {"\x7f", true}, {" ", true},
      {"\"", false},   {"\x01", false},  {"\x1f", false},     {"\xff", false}, {"\xc3", false},
      {"\\", false},
  };
  for (const Case& c : cases) {
    // Offsets 0 to 80 cover a 64-byte run, a 16-byte run and one byte more.
    for (std::size_t offset = 0; offset < 81; ++offset) {
      const std::string text = "[\"" + std::string(offset, 'a') + c.inner + std::string(80, 'z') + "\"]";
      EXPECT_EQ(read(text).has_value(), c.accepted) << offset << ": " << text;
    }
  }
}

TEST(JsonUnescape, GivesTheCharactersAndKeepsLoneSurrogatesDistinct) {
  struct Case {
    std::string text;
    std::string characters;
    bool unicode;
  };
  const Case cases[] = {
      {R"("plain")", "plain", true},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t", true},
      {R"("\u0000\u00e9\u4e2D")", std::string("\0\xc3\xa9\xe4\xb8\xad", 6), true},
      {R"("\ud834\udd1e")", "\xf0\x9d\x84\x9e", true},
      {R"("\ud800")", "\xed\xa0\x80", false},
      {R"("\udc00\ud800")", "\xed\xb0\x80\xed\xa0\x80", false},
      {R"("\ud800\u0041")", "\xed\xa0\x80" "A", false},
      {"\"\xe4\xb8\xad\"", "\xe4\xb8\xad", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto value = read(c.text);
    ASSERT_TRUE(value);
    EXPECT_EQ(unescape(*value), c.characters);
    EXPECT_EQ(is_unicode(*value), c.unicode);
  }
}

}  // namespace
}  // namespace brindle::json
