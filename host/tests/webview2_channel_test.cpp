// The WebView2 engine's texts: numbered messages in, JSON answers out, the
// header block of a served response.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json/json_text.h"
#include "webview2_channel.h"

namespace brindle::embedded {
extern const host::PageFiles kFixturePage;
}

namespace brindle::host {
namespace {

TEST(WebView2Channel, SplitsNumberedMessages) {
  struct Case {
    std::string_view message;
    std::optional<std::string_view> call;  // nothing: dropped unanswered
    std::string_view text;
  };
  const Case cases[] = {
      {"0123456789abcdef.1:{\"token\":\"t\"}", "0123456789abcdef.1", "{\"token\":\"t\"}"},
      {"0123456789abcdef.42:", "0123456789abcdef.42", ""},
      {"0123456789abcdef.7:a:b", "0123456789abcdef.7", "a:b"},
      {"ffffffffffffffff.123456789012345:x", "ffffffffffffffff.123456789012345", "x"},
      // Not a call of the channel script: cannot be answered.
      {"ffffffffffffffff.1234567890123456:x", std::nullopt, ""},  // more digits than any call number
      {"0123456789abcdef.:x", std::nullopt, ""},
      {"0123456789abcde.1:x", std::nullopt, ""},    // a document name too short
      {"0123456789abcdef0.1:x", std::nullopt, ""},  // and too long
      {"0123456789ABCDEF.1:x", std::nullopt, ""},
      {"0123456789abcdeg.1:x", std::nullopt, ""},
      {"0123456789abcdef-1:x", std::nullopt, ""},
      {"0123456789abcdef.1x:y", std::nullopt, ""},
      {"0123456789abcdef.-1:y", std::nullopt, ""},
      {"1:x", std::nullopt, ""},  // a bare number names no document
      {"0123456789abcdef.12", std::nullopt, ""},
      {":x", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.message));
    const auto split = split_numbered_message(c.message);
    ASSERT_EQ(split.has_value(), c.call.has_value());
    if (!split) continue;
    EXPECT_EQ(split->call, *c.call);
    EXPECT_EQ(split->text, c.text);
  }
}

// Each answer is one JSON object whose value or error is the text exactly,
// whatever bytes it holds.
TEST(WebView2Channel, AnswersAreJsonCarryingTheTextExactly) {
  const std::string texts[] = {
      "",
      R"({"id":"ui-1","ok":true,"result":{"s":"\"quoted\" \\ back"}})",
      std::string("tab\tline\nnul\0end\x1f", 20),
      "\xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80",
  };
  for (const std::string& text : texts) {
    for (const bool ok : {true, false}) {
      SCOPED_TRACE(text);
      const std::string answer = numbered_answer("0123456789abcdef.17", ok, text);
      json::Wanted members[] = {{"brindleCall"}, {"ok"}, {ok ? "value" : "error"}};
      const auto root = json::read(answer, members);
      ASSERT_TRUE(root.has_value()) << answer;
      ASSERT_EQ(root->kind, json::Kind::object);
      ASSERT_TRUE(members[0].value && members[1].value && members[2].value) << answer;
      EXPECT_EQ(members[0].value->text, "\"0123456789abcdef.17\"");
      EXPECT_EQ(members[1].value->kind, ok ? json::Kind::boolean_true : json::Kind::boolean_false);
      ASSERT_EQ(members[2].value->kind, json::Kind::string);
      EXPECT_EQ(json::unescape(*members[2].value), text);
    }
  }
}

TEST(WebView2Channel, HeaderBlockHasNoLineEndAfterTheLast) {
  const SchemeResponse document =
      answer_scheme_request(kWebView2Origin, embedded::kFixturePage, "http://brindle.localhost/index.html");
  EXPECT_EQ(document.status, 200);
  const std::string block = webview2_header_block(document);
  EXPECT_EQ(block + "\r\n", header_text(document));
  EXPECT_FALSE(block.ends_with('\n'));
  // Another host on the same scheme is no page of ours: the 404 path.
  const SchemeResponse other =
      answer_scheme_request(kWebView2Origin, embedded::kFixturePage, "http://other.localhost/index.html");
  EXPECT_EQ(other.status, 404);
  EXPECT_EQ(webview2_header_block(other), "Content-Type: text/plain; charset=utf-8");
}

}  // namespace
}  // namespace brindle::host
