// Serving the embedded page files: fall-backs, content types, the policy
// header, and the generator's table built from the fixture folder.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <sstream>
#include <string>

#include "host/page_server.h"

namespace brindle::embedded {
extern const host::PageFiles kFixturePage;
}

namespace brindle::host {
namespace {

std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(FIXTURE_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string header(const PageResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return {};
}

std::string digest(std::string_view text) {
  unsigned char raw[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), raw, &length, EVP_sha256(), nullptr);
  std::string out(64, '\0');
  out.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), raw,
                                                      static_cast<int>(length))));
  return out;
}

TEST(PageServer, LooksUpWithFallBacksAndTypes) {
  struct Case {
    std::string_view path;
    std::string served;  // fixture file whose content is expected
    std::string_view type;
  };
  const Case cases[] = {
      {"/index.html", "index.html", "text/html; charset=utf-8"},
      {"/", "index.html", "text/html; charset=utf-8"},
      {"", "index.html", "text/html; charset=utf-8"},
      {"/about", "about.html", "text/html; charset=utf-8"},
      {"/docs", "docs/index.html", "text/html; charset=utf-8"},
      {"/docs/", "docs/index.html", "text/html; charset=utf-8"},
      {"/missing.js", "index.html", "text/html; charset=utf-8"},
      {"/nested/missing", "index.html", "text/html; charset=utf-8"},
      {"/../../etc/passwd", "index.html", "text/html; charset=utf-8"},
      {"/app.js?v=1#top", "app.js", "text/javascript; charset=utf-8"},
      {"/app%2Ejs", "app.js", "text/javascript; charset=utf-8"},
      {"/app%2", "index.html", "text/html; charset=utf-8"},
      {"//app.css", "app.css", "text/css; charset=utf-8"},
      {"/README.md", "README.md", "text/markdown; charset=utf-8"},
      {"/plain", "plain", "text/html; charset=utf-8"},
      {"/blob", "blob", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    const PageResponse response = serve_page_file(embedded::kFixturePage, c.path);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, read_fixture(c.served));
    EXPECT_EQ(response.content_type, c.type);
  }
}

TEST(PageServer, SendsThePolicyWithHtmlDocumentsOnly) {
  const std::string html = read_fixture("index.html");
  const std::string open = "<script>";
  const auto start = html.find(open) + open.size();
  const std::string inline_script = html.substr(start, html.find("</script>", start) - start);
  const std::string expected = "default-src 'self'; connect-src 'none'; img-src 'self' data:; style-src 'self'; "
                               "script-src 'self' 'sha256-" + digest(inline_script) + "' 'sha256-" +
                               digest(read_fixture("app.js")) + "'";
  EXPECT_EQ(content_security_policy(embedded::kFixturePage), expected);

  for (std::string_view path : {"/", "/about", "/docs/", "/plain"}) {
    EXPECT_EQ(header(serve_page_file(embedded::kFixturePage, path), "Content-Security-Policy"), expected) << path;
  }
  for (std::string_view path : {"/app.js", "/app.css", "/README.md", "/blob"}) {
    EXPECT_TRUE(serve_page_file(embedded::kFixturePage, path).headers.empty()) << path;
  }

  std::ifstream file(FIXTURE_CSP_FILE);
  std::string written;
  std::getline(file, written);
  EXPECT_EQ(written, expected) << "the file the page's browser tests serve with";
}

TEST(PageServer, AnswersErrorsWhenTheTableCannotServe) {
  const std::string_view digests[] = {"AAAA"};
  const unsigned char broken[] = {1, 2, 3, 4};
  const PageFile table[] = {{"/app.js", broken, sizeof broken, 10, digests}};
  const PageResponse missing = serve_page_file(table, "/other.html");
  EXPECT_EQ(missing.status, 404) << "no index.html to fall back on";
  EXPECT_TRUE(missing.body.empty());
  EXPECT_EQ(serve_page_file(table, "/app.js").status, 500) << "data that does not decompress";
}

TEST(PageServer, ContentTypeFromExtensionThenContent) {
  struct Case {
    std::string_view name;
    std::string_view content;
    std::string_view type;
  };
  const Case cases[] = {
      {"/a.HTML", "", "text/html; charset=utf-8"},
      {"/a.svg", "<svg/>", "image/svg+xml"},
      {"/a.png", "", "image/png"},
      {"/a.json", "{}", "application/json"},
      {"/dir.d/file", "  <html><body>", "text/html; charset=utf-8"},
      {"/file", "plain words, \xc3\xa9t\xc3\xa9", "text/plain; charset=utf-8"},
      {"/file", "\xc3", "application/octet-stream"},
      {"/file", "\xe4\xb8", "application/octet-stream"},
      {"/file", "\xff\xfe", "application/octet-stream"},
      // Text is UTF-8 proper: an encoded surrogate or an overlong form is not.
      {"/file", "a\xed\xa0\x80", "application/octet-stream"},
      {"/file", "a\xc0\xaf", "application/octet-stream"},
      {"/file", "a\xe0\x80\xaf", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(content_type_for(c.name, c.content), c.type) << c.name << " / " << c.content;
  }
}

}  // namespace
}  // namespace brindle::host
