#include "bridge/request.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <string>

namespace brindle {
namespace {

struct FramingCase {
  std::string text;
  std::string line;
};

TEST(FrameRequest, TurnsLineFeedsIntoSpacesAndEndsWithOne) {
  const FramingCase cases[] = {
      {R"({"id":"a","op":"x","args":{}})", "{\"id\":\"a\",\"op\":\"x\",\"args\":{}}\n"},
      {"{\n  \"id\": \"a\",\n  \"args\": {}\n}", "{   \"id\": \"a\",   \"args\": {} }\n"},
      {"{\r\n\"id\":\"a\"\r\n}", "{\r \"id\":\"a\"\r }\n"},  // carriage returns stay
      {"\n\n", "  \n"},
      {"", "\n"},
      {"{\"id\":\"\xe4\xb8\xad\"}", "{\"id\":\"\xe4\xb8\xad\"}\n"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    frame_request(text);
    EXPECT_EQ(text, c.line) << "text: " << c.text;
  }
}

struct NotReadyCase {
  std::string id;
  std::string escaped;
};

TEST(NotReadyReply, EscapesQuotesBackslashesAndControlsOnly) {
  const NotReadyCase cases[] = {
      {"ui-1-1700000000000", "ui-1-1700000000000"},
      {"", ""},
      {"a\"b", "a\\\"b"},
      {"a\\b", "a\\\\b"},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {std::string("\x00\x01\x1f", 3), "\\u0000\\u0001\\u001f"},
      {"\x0b\x1b", "\\u000b\\u001b"},
      {"\x7f / <'>", "\x7f / <'>"},
      {"\xe9\xa9\xb3\xe5\x9b\x9e \xf0\x9f\x98\x80", "\xe9\xa9\xb3\xe5\x9b\x9e \xf0\x9f\x98\x80"},
  };
  simdjson::dom::parser parser;
  for (const auto& c : cases) {
    const std::string reply = not_ready_reply(c.id);
    EXPECT_EQ(reply, "{\"id\":\"" + c.escaped + "\",\"ok\":false,\"reasonCode\":\"RUNTIME_NOT_READY\"}");
    // And it reads back as the same id.
    std::string_view id;
    ASSERT_EQ(parser.parse(reply)["id"].get_string().get(id), simdjson::SUCCESS) << reply;
    EXPECT_EQ(id, c.id);
  }
}

struct IdCase {
  std::string text;
  std::optional<std::string> id;
};

TEST(RequestId, TakesTheTopLevelStringIdOfAnObjectOnly) {
  const IdCase cases[] = {
      {R"({"id":"ui-1-2","op":"app.info","args":{}})", "ui-1-2"},
      {R"({"op":"x","args":{"id":"inner"},"id":"outer"})", "outer"},
      {R"({"id":""})", ""},
      {" \r\n\t{\"id\":\"a\"} \n", "a"},
      {R"({"id":"a\"b\\c\u00e9\n"})", "a\"b\\c\xc3\xa9\n"},
      {R"({"id":"first","id":"second"})", "first"},
      {"[]", std::nullopt},
      {R"(["id","a"])", std::nullopt},
      {"7", std::nullopt},
      {R"("a")", std::nullopt},
      {"null", std::nullopt},
      {"{}", std::nullopt},
      {R"({"id":7})", std::nullopt},
      {R"({"id":null})", std::nullopt},
      {R"({"id":["a"]})", std::nullopt},
      {R"({"x":{"id":"a"}})", std::nullopt},
      {"", std::nullopt},
      {"not json", std::nullopt},
      {R"({"id":"a")", std::nullopt},
      {R"({"id":"a"} {"id":"b"})", std::nullopt},
      {R"({"id":"a",})", std::nullopt},
      {"{\"id\":\"\xff\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(request_id(c.text), c.id) << "text: " << c.text;
  }
}

// A request whose arrays and objects nest `depth` levels in all (the request
// object is the first). The innermost container holds a number, or nothing
// with `empty`. `filler` bytes of padding force the parser to grow.
std::string nested_request(std::size_t depth, std::size_t filler, bool empty = false) {
  std::string text = R"({"id":"deep","pad":")" + std::string(filler, 'p') + R"(","a":)";
  for (std::size_t i = 1; i < depth; ++i) text += i % 2 || empty ? "[" : "{\"k\":";
  if (!empty || depth == 1) text += "0";
  for (std::size_t i = depth - 1; i >= 1; --i) text += i % 2 || empty ? "]" : "}";
  return text + "}";
}

TEST(RequestId, NestingBeyond127LevelsIsNotJson) {
  struct DepthCase {
    std::size_t depth;
    std::size_t filler;
    bool empty;
    bool accepted;
  };
  const DepthCase cases[] = {
      {1, 0, false, true},       {2, 0, false, true},       {126, 0, false, true},
      {127, 0, false, true},     {128, 0, false, false},    {129, 0, false, false},
      {1000, 0, false, false},   {127, 0, true, true},      {128, 0, true, false},
      {129, 0, true, false},     {127, 100000, false, true}, {128, 100000, false, false},
      {128, 100000, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(request_id(nested_request(c.depth, c.filler, c.empty)).has_value(), c.accepted)
        << "depth " << c.depth << ", filler " << c.filler << (c.empty ? ", empty innermost" : "");
  }
  // Top-level arrays are refused anyway, but must not trip the measurement.
  EXPECT_FALSE(request_id(std::string(128, '[') + std::string(128, ']')));
  // The limit holds for texts parsed in place, as the reply reader does.
  std::string padded = nested_request(128, 0, true);
  const std::size_t size = padded.size();
  padded.resize(size + kJsonPadding, ' ');
  EXPECT_FALSE(find_id(std::string_view(padded.data(), size), true));
  padded = nested_request(127, 0);
  const std::size_t accepted_size = padded.size();
  padded.resize(accepted_size + kJsonPadding, ' ');
  EXPECT_EQ(find_id(std::string_view(padded.data(), accepted_size), true), "deep");
}

TEST(RequestId, DepthLimitSurvivesReleasingParserStorage) {
  ASSERT_TRUE(request_id(nested_request(2, 3 << 20)));  // grows the parser
  release_json_storage();
  EXPECT_FALSE(request_id(nested_request(128, 0)));
  EXPECT_TRUE(request_id(nested_request(127, 0)));
}

}  // namespace
}  // namespace brindle
