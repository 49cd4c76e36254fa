// Checking the page's call messages and the application's origin.
#include <gtest/gtest.h>

#include <cctype>

#include "page_call.h"

namespace brindle::host {
namespace {

std::vector<CommandSpec> commands() {
  return {
      CommandSpec{"bridge", "request", typeid(void), {}},
      CommandSpec{"quit", "", typeid(void), {}},
  };
}

TEST(PageCall, DecodesOnlyWellFormedCallsFromTheBridgeScript) {
  struct Case {
    std::string_view message;
    bool accepted;
    std::string_view command;
    std::string_view argument;
  };
  const Case cases[] = {
      {R"({"token":"t1","command":"bridge","args":{"request":"{\"id\":\"a\"}"}})", true, "bridge", R"({"id":"a"})"},
      {R"({"command":"bridge","token":"t1","args":{"other":1,"request":"line\nfeed \u00e9"}})", true, "bridge",
       "line\nfeed \xc3\xa9"},
      {R"({"token":"t1","command":"bridge","args":{"request":""}})", true, "bridge", ""},
      {R"({"token":"t1","command":"quit","args":{}})", true, "quit", ""},
      {R"({"token":"t1","command":"quit"})", true, "quit", ""},
      // Whatever JSON the page writes: big numbers, escaped names.
      {R"({"token":"t1","n":123456789012345678901234567890,"x":1e400,"command":"bridge","args":{"request":"r"}})",
       true, "bridge", "r"},
      {R"({"tok\u0065n":"t1","command":"br\u0069dge","args":{"request":"\ud83d\ude00"}})", true, "bridge",
       "\xf0\x9f\x98\x80"},
      // A lone surrogate escape inside the request text stays text.
      {R"({"token":"t1","command":"bridge","args":{"request":"{\"id\":\"a\",\"t\":\"\\ud800\"}"}})", true, "bridge",
       R"({"id":"a","t":"\ud800"})"},
      // Refused: not from the bridge script.
      {R"({"command":"bridge","args":{"request":"{}"}})", false, "", ""},
      {R"({"token":"t2","command":"bridge","args":{"request":"{}"}})", false, "", ""},
      {R"({"token":7,"command":"bridge","args":{"request":"{}"}})", false, "", ""},
      // Refused: malformed or unknown.
      {"", false, "", ""},
      {"not json", false, "", ""},
      {R"(["bridge"])", false, "", ""},
      {R"({"token":"t1","command":"bridge","args":{"request":"x"})", false, "", ""},
      {R"({"token":"t1","args":{"request":"x"}})", false, "", ""},
      {R"({"token":"t1","command":"plugin:fs|read","args":{}})", false, "", ""},
      {R"({"token":"t1","command":"Bridge","args":{"request":"x"}})", false, "", ""},
      // Refused: the text argument missing or not a string.
      {R"({"token":"t1","command":"bridge","args":{}})", false, "", ""},
      {R"({"token":"t1","command":"bridge"})", false, "", ""},
      {R"({"token":"t1","command":"bridge","args":{"request":7}})", false, "", ""},
      {R"({"token":"t1","command":"bridge","args":{"request":null}})", false, "", ""},
      {R"({"token":"t1","command":"bridge","args":{"request":{"id":"a"}}})", false, "", ""},
      {R"({"token":"t1","command":"bridge","args":"request"})", false, "", ""},
      // Refused: an argument that names no Unicode text, a member named twice.
      {R"({"token":"t1","command":"bridge","args":{"request":"\ud800"}})", false, "", ""},
      {R"({"token":"t1","command":"bridge","args":{"request":"a","request":"b"}})", false, "", ""},
      {R"({"token":"t1","command":"quit","command":"bridge","args":{"request":"x"}})", false, "", ""},
      {R"({"token":"t1","token":"t2","command":"bridge","args":{"request":"x"}})", false, "", ""},
  };
  const auto table = commands();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.message));
    const auto call = decode_page_call(c.message, "t1", table);
    ASSERT_EQ(call.ok(), c.accepted) << (call.ok() ? "" : call.error().message);
    if (!c.accepted) {
      EXPECT_FALSE(call.error().message.empty());
      continue;
    }
    EXPECT_EQ(call.value().command->name, c.command);
    EXPECT_EQ(call.value().argument, c.argument);
  }
}

// Each engine's origin, the same rules: scheme and host exactly (letter case
// aside), no port, no user part, nothing appended to the host.
TEST(PageCall, RecognisesTheApplicationsOwnOrigin) {
  struct Case {
    std::string_view uri;  // "@" stands for the origin, "scheme://host"
    bool own;
  };
  const Case cases[] = {
      {"@/index.html", true},
      {"@", true},
      {"@?x", true},
      {"@#top", true},
      {"@.evil.example/", false},
      {"@:8080/", false},
      {"@@evil.example/", false},
      {"@x/", false},
      {"brindle://other/", false},
      {"http://localhost/", false},
      {"https://brindle.localhost/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const AppOrigin origin : {AppOrigin{"brindle", "localhost"}, AppOrigin{"http", "brindle.localhost"}}) {
    const std::string own = std::string(origin.scheme) + "://" + std::string(origin.host);
    for (const Case& c : cases) {
      std::string uri(c.uri);
      if (uri.starts_with('@')) uri.replace(0, 1, own);
      EXPECT_EQ(is_app_address(origin, uri), c.own) << uri;
    }
    std::string shouted = own;
    for (char& ch : shouted) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(is_app_address(origin, shouted + "/app.js")) << shouted;
    EXPECT_EQ(app_address(origin, "index.html"), own + "/index.html");
    EXPECT_EQ(app_address(origin, "/index.html"), own + "/index.html");
  }
  // One engine's origin is not the other's.
  EXPECT_FALSE(is_app_address(AppOrigin{"brindle", "localhost"}, "http://brindle.localhost/"));
  EXPECT_FALSE(is_app_address(AppOrigin{"http", "brindle.localhost"}, "brindle://localhost/"));
}

TEST(PageCall, TokensDifferBetweenRuns) {
  const std::string first = make_call_token();
  EXPECT_EQ(first.size(), 32u);
  EXPECT_NE(first, make_call_token());
  EXPECT_NE(page_bridge_script(first, "undefined").find("'" + first + "'"), std::string::npos);
}

}  // namespace
}  // namespace brindle::host
