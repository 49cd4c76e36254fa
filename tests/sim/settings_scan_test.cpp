// The settings file reader and the structural request scanner.
#include <gtest/gtest.h>

#include <string>

#include "request_scan.h"
#include "settings.h"

namespace brindle::sim {
namespace {

using namespace std::chrono_literals;
using Kind = ProbeBehaviour::Kind;

TEST(Settings, ProbeValues) {
  struct Case {
    std::string text;
    Kind kind;
    std::chrono::milliseconds delay;
    std::string code;
  };
  // Spaces around the key and value and a trailing carriage return are dropped. A value that is
  // none of the known words becomes a refusal code with its letter case kept, while a malformed
  // delay falls back to answering.
  const Case cases[] = {
      {"", Kind::answer, 0ms, ""},
      {"probe=ok", Kind::answer, 0ms, ""},
      {"probe=silent", Kind::silent, 0ms, ""},
      {"probe=late:20000", Kind::late, 20000ms, ""},
      {"probe = MANIFEST_SIGNATURE_INVALID \r", Kind::refuse, 0ms, "MANIFEST_SIGNATURE_INVALID"},
      {"probe=manifest_signature_invalid", Kind::refuse, 0ms, "manifest_signature_invalid"},
      {"probe=late:soon", Kind::answer, 0ms, ""},       // unusable: the default stays
      {"# probe=silent\nprobe=silent\nprobe=ok", Kind::answer, 0ms, ""},  // the last line wins
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Settings s = parse_settings(c.text);
    EXPECT_EQ(s.probe.kind, c.kind);
    EXPECT_EQ(s.probe.delay, c.delay);
    EXPECT_EQ(s.probe.reason_code, c.code);
  }
}

TEST(Settings, EveryKeyAndItsFallBack) {
  // The last two lines, an unknown key and a line without an equals sign, must be skipped without
  // disturbing the rest. Spaces around the items of gate_ids are trimmed.
  const Settings s = parse_settings(
      "# misbehaviour for a test\n"
      "mode=echo\nscenario=conductor-down\ncrlf=1\ndelay_ms=250\nnever=yes\n"
      "stderr_bytes=1048576\necho_size=4096\nsignature_state=VERIFIED\n"
      "install_ms=30\nremove_ms=20\nhost_reply_ms=10\ngate_ids=review/x, a/b ,a.b\nunknown=1\nno equals sign\n");
  EXPECT_EQ(s.mode, Mode::echo);
  EXPECT_EQ(s.scenario, Scenario::conductor_down);
  EXPECT_TRUE(s.crlf);
  EXPECT_EQ(s.delay, 250ms);
  EXPECT_TRUE(s.never);
  EXPECT_EQ(s.stderr_bytes, 1048576u);
  EXPECT_EQ(s.echo_size, 4096u);
  EXPECT_EQ(s.signature_state, "VERIFIED");
  EXPECT_EQ(s.hosts.install, 30ms);
  EXPECT_EQ(s.hosts.remove, 20ms);
  EXPECT_EQ(s.hosts.reply, 10ms);
  EXPECT_EQ(s.gate_ids, (std::vector<std::string>{"review/x", "a/b", "a.b"}));

  const Settings bad = parse_settings("mode=loud\nscenario=nowhere\ncrlf=maybe\ndelay_ms=-5\nstderr_bytes=1k\n");
  // Comparing with a default-constructed Settings keeps this test valid when a default changes. A
  // value such as 1k must be rejected whole, not read as 1.
  const Settings defaults;
  EXPECT_EQ(bad.mode, defaults.mode);
  EXPECT_EQ(bad.scenario, defaults.scenario);
  EXPECT_EQ(bad.crlf, defaults.crlf);
  EXPECT_EQ(bad.delay, defaults.delay);
  EXPECT_EQ(bad.stderr_bytes, defaults.stderr_bytes);
}

TEST(RequestScan, FindsTheRawMembers) {
  struct Case {
    std::string line;
    bool ok;
    std::string id, op, args;
  };
  // Spans are raw JSON text: strings keep their quotes and escapes, and an absent member is an
  // empty span. Only top-level members count, so the id and op inside args are ignored. A numeric
  // id passes the scan, since the scanner checks structure and not types.
  const Case cases[] = {
      {R"({"id":"a","op":"x","args":{}})", true, R"("a")", R"("x")", "{}"},
      {R"({"args":{"id":"inner","k":[1,{"op":"no"}]},"id":"__launch_probe","op":"app.info"})", true,
       R"("__launch_probe")", R"("app.info")", R"({"id":"inner","k":[1,{"op":"no"}]})"},
      {" { \"id\" : \"q\\\"}\" ,\r \"n\": -1.5e3, \"args\": [true,null] } ", true, R"("q\"}")", "", "[true,null]"},
      {R"({"id":7})", true, "7", "", ""},
      {R"({})", true, "", "", ""},
      {R"([])", false, "", "", ""},
      {R"({"id":"a")", false, "", "", ""},
      {R"({"id":"a"} x)", false, "", "", ""},
      {R"({"id":"a",})", false, "", "", ""},
      {R"({"id" "a"})", false, "", "", ""},
      {"", false, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto spans = scan_request(c.line);
    ASSERT_EQ(spans.has_value(), c.ok);
    // A refused line has no spans to compare.
    if (!spans) continue;
    EXPECT_EQ(spans->id, c.id);
    EXPECT_EQ(spans->op, c.op);
    EXPECT_EQ(spans->args, c.args);
  }
}

TEST(RequestScan, DepthLimitCountsTheTopLevelObject) {
  auto nested = [](int depth) {
    // `depth` levels in all: the request object plus depth-1 arrays.
    return R"({"id":"d","args":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  EXPECT_TRUE(scan_request(nested(10), 10).has_value());
  EXPECT_FALSE(scan_request(nested(11), 10).has_value());
  // A hostile line far beyond the limit is refused without deep recursion.
  EXPECT_FALSE(scan_request(nested(2'000'000)).has_value());
}

}  // namespace
}  // namespace brindle::sim
