// The decisions every engine takes the same way, checked without a window.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine_policy.h"
#include "host/page_server.h"

namespace brindle::embedded {
extern const host::PageFiles kFixturePage;
}

namespace brindle::host {
namespace {

// The GTK engine's origin; the rules are the same for every origin
// (page_call_test).
constexpr AppOrigin kOrigin{"brindle", "localhost"};

TEST(EnginePolicy, NavigatesWithinTheOwnOriginOnly) {
  struct Case {
    std::string_view uri;
    Verdict verdict;
  };
  const Case cases[] = {
      {"brindle://localhost/index.html", Verdict::allow},  // the first load
      {"brindle://localhost/docs/#intro", Verdict::allow},
      {"BRINDLE://LOCALHOST/about.html?x=1", Verdict::allow},
      {"brindle://localhost", Verdict::allow},
      {"about:blank", Verdict::refuse},
      {"about:srcdoc", Verdict::refuse},
      {"data:text/html,<p>x</p>", Verdict::refuse},
      {"javascript:alert(1)", Verdict::refuse},
      {"file:///etc/passwd", Verdict::refuse},
      {"https://example.com/", Verdict::refuse},
      {"http://localhost/", Verdict::refuse},
      {"brindle://localhost.evil.example/", Verdict::refuse},
      {"brindle://localhost:1234/", Verdict::refuse},
      {"brindle://other/index.html", Verdict::refuse},
      {"", Verdict::refuse},
  };
  for (const Case& c : cases) EXPECT_EQ(navigation_verdict(kOrigin, c.uri), c.verdict) << c.uri;
}

TEST(EnginePolicy, RefusesEveryNewWindowAndPermission) {
  for (std::string_view uri : {"brindle://localhost/index.html", "brindle://localhost/about.html",
                               "https://example.com/", "about:blank", ""}) {
    EXPECT_EQ(new_window_verdict(uri), Verdict::refuse) << uri;
  }
  for (std::string_view origin : {"brindle://localhost/index.html", "https://example.com/", ""}) {
    for (std::string_view permission :
         {"geolocation", "camera", "microphone", "notifications", "clipboard-read", "WebKitGeolocationPermissionRequest"}) {
      EXPECT_EQ(permission_verdict(origin, permission), Verdict::refuse) << origin << " " << permission;
    }
  }
}

TEST(EnginePolicy, AcceptsPageMessagesFromTheOwnDocumentOnly) {
  const std::vector<CommandSpec> commands{CommandSpec{"bridge", "request", typeid(void), {}}};
  const std::string good = R"({"token":"t1","command":"bridge","args":{"request":"{\"id\":\"a\"}"}})";
  struct Case {
    std::string_view source;
    std::optional<std::string_view> text;
    std::string_view refusal;  // empty: accepted
  };
  const Case cases[] = {
      {"brindle://localhost/index.html", good, ""},
      {"brindle://localhost/", good, ""},
      {"https://example.com/", good, kRefusedCall},
      {"about:blank", good, kRefusedCall},
      {"", good, kRefusedCall},
      {"brindle://localhost/index.html", std::nullopt, kRefusedCall},  // an object, a number: no string
      // The checks of the message itself follow the origin's.
      {"brindle://localhost/index.html", R"({"token":"t2","command":"bridge","args":{"request":"x"}})",
       "call from outside the page's bridge"},
      {"brindle://localhost/index.html", R"({"token":"t1","command":"quit","args":{}})", "command quit not found"},
      {"brindle://localhost/index.html", R"({"token":"t1","command":"bridge","args":{"request":7}})",
       "invalid args `request` for command `bridge`: expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + std::string(c.text.value_or("(no string)")));
    const auto call = accept_page_message(kOrigin, c.source, c.text, "t1", commands);
    if (c.refusal.empty()) {
      ASSERT_TRUE(call.ok()) << call.error().message;
      EXPECT_EQ(call.value().command->name, "bridge");
      EXPECT_EQ(call.value().argument, R"({"id":"a"})");
    } else {
      ASSERT_FALSE(call.ok());
      EXPECT_EQ(call.error().message, c.refusal);
    }
  }
}

// The answer carries everything an engine sends: status and phrase, every
// header with the content type first, and the body, for the same file that
// serve_page_file finds for the address's path.
TEST(EnginePolicy, AnswersSchemeRequestsWithStatusHeadersAndBody) {
  const PageFiles files = embedded::kFixturePage;
  struct Case {
    std::string_view uri;
    std::string_view served_path;  // empty: not the own origin
  };
  const Case cases[] = {
      {"brindle://localhost/index.html", "/index.html"},
      {"brindle://localhost", "/"},
      {"brindle://localhost/", "/"},
      {"brindle://localhost?x=1#top", "/"},
      {"BRINDLE://LOCALHOST/app.js?v=2", "/app.js"},
      {"brindle://localhost/docs/", "/docs/"},
      {"brindle://localhost/a%20b/%2e%2e/README.md", "/a%20b/%2e%2e/README.md"},
      {"brindle://localhost/missing", "/missing"},
      {"brindle://other/index.html", ""},
      {"brindle://localhost:99/index.html", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.uri));
    const SchemeResponse answer = answer_scheme_request(kOrigin, files, c.uri);
    ASSERT_FALSE(answer.headers.empty());
    EXPECT_EQ(answer.headers.front().first, "Content-Type");
    if (c.served_path.empty()) {
      EXPECT_EQ(answer.status, 404);
      EXPECT_EQ(answer.reason, "Not Found");
      EXPECT_TRUE(answer.body.empty());
      continue;
    }
    const PageResponse page = serve_page_file(files, c.served_path);
    EXPECT_EQ(answer.status, page.status);
    EXPECT_EQ(answer.reason, "OK");
    EXPECT_EQ(answer.body, page.body);
    std::vector<std::pair<std::string, std::string>> expected{{"Content-Type", page.content_type}};
    expected.insert(expected.end(), page.headers.begin(), page.headers.end());
    EXPECT_EQ(answer.headers, expected);
  }
  const SchemeResponse document = answer_scheme_request(kOrigin, files, "brindle://localhost/index.html");
  ASSERT_EQ(document.headers.size(), 2u);
  EXPECT_EQ(header_text(document), "Content-Type: text/html; charset=utf-8\r\nContent-Security-Policy: " +
                                       content_security_policy(files) + "\r\n");
}

TEST(EnginePolicy, NamesTheStatusOfAFileThatCannotBeServed) {
  static constexpr unsigned char kBroken[] = {0xff, 0xff};
  const PageFile table[] = {PageFile{"/app.js", kBroken, sizeof kBroken, 10, {}}};
  const SchemeResponse broken = answer_scheme_request(kOrigin, table, "brindle://localhost/app.js");
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(broken.reason, "Internal Server Error");
  const SchemeResponse missing = answer_scheme_request(kOrigin, table, "brindle://localhost/other.html");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.reason, "Not Found");
}

TEST(EnginePolicy, NewWindowFitsTheWorkAreaOfItsMonitor) {
  // Frames in physical pixels: the configured 1280 x 800 client area with
  // the frame of Windows 10 at each scale, where the system placed it.
  struct Case {
    std::string name;
    PixelRect placed;
    long least_width;
    long least_height;
    PixelRect work_area;
    PixelRect expected;
  };
  const PixelRect full_hd_taskbar_48{0, 0, 1920, 1032};  // 1920 x 1080, taskbar at 150 %
  const std::vector<Case> cases{
      {"96 dpi on 1920 x 1080: unchanged", {26, 26, 26 + 1296, 26 + 839}, 916, 639, {0, 0, 1920, 1040},
       {26, 26, 26 + 1296, 26 + 839}},
      {"144 dpi on 1920 x 1080: the work area, no less", {39, 39, 39 + 1942, 39 + 1256}, 1372, 956,
       full_hd_taskbar_48, {0, 0, 1920, 1032}},
      {"120 dpi: too tall only, centred", {32, 32, 32 + 1618, 32 + 1047}, 1146, 759, full_hd_taskbar_48,
       {151, 0, 151 + 1618, 1032}},
      {"fits, but placed over the edge: moved in", {800, 400, 800 + 1296, 400 + 839}, 916, 639,
       {0, 0, 1920, 1040}, {624, 201, 624 + 1296, 201 + 839}},
      {"monitor right of the first, taskbar on top", {1950, 60, 1950 + 1942, 60 + 1256}, 1372, 956,
       {1920, 40, 3840, 1080}, {1920, 40, 3840, 1080}},
      {"never below the least size; title bar inside", {10, 10, 10 + 1296, 10 + 839}, 916, 639,
       {0, 0, 800, 560}, {0, 0, 916, 639}},
      {"each axis to the area, none below the least", {10, 10, 10 + 1296, 10 + 839}, 916, 639,
       {0, 0, 1024, 560}, {0, 0, 1024, 639}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PixelRect got = fit_window(c.placed, c.least_width, c.least_height, c.work_area);
    EXPECT_EQ(got, c.expected) << got.left << "," << got.top << " " << got.width() << "x" << got.height();
    EXPECT_GE(got.width(), c.least_width);
    EXPECT_GE(got.height(), c.least_height);
  }
}

}  // namespace
}  // namespace brindle::host
