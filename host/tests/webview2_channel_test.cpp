// The WebView2 engine's texts: numbered messages in, JSON answers out, the
// header block of a served response.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// What a posted message becomes: dropped unanswered when it is no string or
// names no call; otherwise a page call with its source and text, whose reply
// posts one answer naming the call, or a rejection when dropped unanswered.
TEST(WebView2Channel, PostedMessagesBecomeCallsAnsweredOnce) {
  struct Recorder final : EngineEvents {
    void on_ready() override {}
    void on_page_call(std::string source, std::optional<std::string> message,
                      std::unique_ptr<PageReply> reply) override {
      sources.push_back(std::move(source));
      messages.push_back(std::move(message));
      replies.push_back(std::move(reply));
    }
    [[noreturn]] void on_start_failed(const std::string&) override { std::abort(); }
    std::vector<std::string> sources;
    std::vector<std::optional<std::string>> messages;
    std::vector<std::unique_ptr<PageReply>> replies;
  };
  Recorder events;
  std::vector<std::string> posted;
  const auto post = [&posted](std::string json) { posted.push_back(std::move(json)); };
  const std::string source = "http://brindle.localhost/index.html";

  receive_web_message(events, source, std::nullopt, post);  // postMessage({...}): no string
  receive_web_message(events, source, std::string("1:{}"), post);
  receive_web_message(events, source, std::string("{\"token\":\"t\"}"), post);
  EXPECT_TRUE(events.replies.empty());

  receive_web_message(events, source, std::string("0123456789abcdef.1:first"), post);
  receive_web_message(events, "http://elsewhere.example/", std::string("0123456789abcdef.2:second"), post);
  receive_web_message(events, source, std::string("0123456789abcdef.3:third"), post);
  ASSERT_EQ(events.replies.size(), 3u);
  EXPECT_EQ(events.sources, (std::vector<std::string>{source, "http://elsewhere.example/", source}));
  EXPECT_EQ(events.messages[0], "first");
  EXPECT_EQ(events.messages[1], "second");
  EXPECT_TRUE(posted.empty()) << "nothing is posted before an answer";

  events.replies[0]->resolve("reply");
  events.replies[0]->reject("too late");  // a call settles once
  events.replies[1]->reject("refused");
  events.replies[2].reset();  // dropped unanswered
  EXPECT_EQ(posted, (std::vector<std::string>{numbered_answer("0123456789abcdef.1", true, "reply"),
                                              numbered_answer("0123456789abcdef.2", false, "refused"),
                                              numbered_answer("0123456789abcdef.3", false, "call dropped")}));
}

}  // namespace
}  // namespace brindle::host
