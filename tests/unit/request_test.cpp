#include "bridge/request.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <string>
#include <string_view>
#include <vector>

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

// A not-ready reply as an independent JSON reader (simdjson's) sees it: its
// member names in order, the id it decodes (when it decodes one), `ok` and
// `reasonCode`.
struct ReadBack {
  std::vector<std::string> names;
  std::optional<std::string> id;
  std::optional<bool> ok;
  std::optional<std::string> reason;
};

ReadBack read_back(const std::string& reply) {
  ReadBack seen;
  simdjson::dom::parser parser;
  simdjson::dom::object object;
  if (parser.parse(reply).get_object().get(object) != simdjson::SUCCESS) return seen;
  for (const auto field : object) {
    seen.names.emplace_back(field.key);
    std::string_view text;
    bool flag = false;
    if (field.key == "id" && field.value.get_string().get(text) == simdjson::SUCCESS) seen.id = std::string(text);
    if (field.key == "ok" && field.value.get_bool().get(flag) == simdjson::SUCCESS) seen.ok = flag;
    if (field.key == "reasonCode" && field.value.get_string().get(text) == simdjson::SUCCESS) {
      seen.reason = std::string(text);
    }
  }
  return seen;
}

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
      {"\xed\xa0\x80-\xed\xbf\xbf", "\\ud800-\\udfff"},  // lone surrogates, as find_id gives them
      {"\xe9\xa9\xb3\xe5\x9b\x9e \xf0\x9f\x98\x80", "\xe9\xa9\xb3\xe5\x9b\x9e \xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) {
    const std::string reply = not_ready_reply(c.id);
    EXPECT_EQ(reply, "{\"id\":\"" + c.escaped + "\",\"ok\":false,\"reasonCode\":\"RUNTIME_NOT_READY\"}");
    // Another reader than ours finds the same three members and the same id.
    // simdjson refuses lone surrogate escapes (no Unicode text holds one), so
    // that case stands on its exact text above.
    if (c.escaped.find("\\ud") != std::string::npos) continue;
    const ReadBack seen = read_back(reply);
    EXPECT_EQ(seen.names, (std::vector<std::string>{"id", "ok", "reasonCode"})) << reply;
    EXPECT_EQ(seen.ok, false) << reply;
    EXPECT_EQ(seen.reason, "RUNTIME_NOT_READY") << reply;
    EXPECT_EQ(seen.id, c.id) << reply;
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
      // Two ids: the runtime's reader may take either one, so neither counts.
      {R"({"id":"first","id":"second"})", std::nullopt},
      {R"({"id":"same","id":"same"})", std::nullopt},
      {R"({"i\u0064":"escaped name","id":"plain name"})", std::nullopt},
      {R"({"i\u0064":"escaped name"})", "escaped name"},
      {R"({"a":{"id":"x"},"id":"y","b":[{"id":"z"}]})", "y"},
      // Valid JSON beyond what a double or a 64-bit integer holds.
      {R"({"id":"big","n":123456789012345678901234567890})", "big"},
      {R"({"id":"huge","n":1e400,"m":-1e-400})", "huge"},
      // A lone surrogate escape, as JSON.stringify writes one, stays distinct.
      {R"({"id":"lone","text":"\ud800"})", "lone"},
      {R"({"id":"\ud800"})", "\xed\xa0\x80"},
      {R"({"id":"\udc00x"})", "\xed\xb0\x80x"},
      {R"({"id":"\ud83d\ude00"})", "\xf0\x9f\x98\x80"},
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
      {"{\"id\":\"\xed\xa0\x80\"}", std::nullopt},  // a surrogate in UTF-8 is no UTF-8
      {R"({"id":"a","n":01})", std::nullopt},
      {R"({"id":"a","n":1.})", std::nullopt},
      {R"({"id":"a","s":"\x"})", std::nullopt},
      {"\xef\xbb\xbf{\"id\":\"a\"}", std::nullopt},  // a byte-order mark is not JSON
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_id(c.text), c.id) << "text: " << c.text;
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
    EXPECT_EQ(find_id(nested_request(c.depth, c.filler, c.empty)).has_value(), c.accepted)
        << "depth " << c.depth << ", filler " << c.filler << (c.empty ? ", empty innermost" : "");
  }
  // The limit holds wherever the deep member stands: before the id, so the
  // id is never reached, or after it, once the id is already found.
  for (const std::size_t depth : {127u, 128u}) {
    const std::string arrays = std::string(depth - 1, '[') + std::string(depth - 1, ']');
    EXPECT_EQ(find_id(R"({"a":)" + arrays + R"(,"id":"x"})").has_value(), depth <= kMaxJsonDepth) << depth;
    EXPECT_EQ(find_id(R"({"id":"x","a":)" + arrays + "}").has_value(), depth <= kMaxJsonDepth) << depth;
  }
}

}  // namespace
}  // namespace brindle
