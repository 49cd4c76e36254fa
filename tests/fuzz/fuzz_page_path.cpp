// The page server's path lookup: any request path answers with one file of
// the table (by the documented fall-backs), 404 or 500, never anything else;
// a served body is exactly that file's content, and the policy header comes
// with HTML documents only.
//
// Input: byte 0 picks the table (bit 0 set: a table without index.html); the
// rest is the request path.

#include <brotli/encode.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/page_server.h"

namespace {

using brindle::host::PageFile;
using brindle::host::PageFiles;

struct Source {
  std::string_view name;
  std::string_view content;
  bool html;
};

constexpr Source kSources[] = {
    {"/index.html", "<!doctype html><title>console</title>", true},
    {"/about.html", "<html><body>about</body></html>", true},
    {"/docs/index.html", "<!DOCTYPE html><p>docs</p>", true},
    {"/app.js", "console.log('app');", false},
    {"/app.css", "body { margin: 0 }", false},
    {"/README.md", "# read me", false},
    {"/plain", "  <html>sniffed as a document", true},
    {"/blob", "\xff\xfe\x00\x01", false},
    {"/a b/%41.txt", "escaped name", false},
};
constexpr std::string_view kBrokenName = "/broken.js";
constexpr std::string_view kDigests[] = {"AAAA", "BBBB"};

struct Tables {
  std::vector<std::string> compressed;
  std::vector<PageFile> full;
  std::vector<PageFile> without_index;
};

const Tables& tables() {
  static const Tables built = [] {
    Tables t;
    t.compressed.reserve(std::size(kSources));
    for (const Source& source : kSources) {
      std::string out(BrotliEncoderMaxCompressedSize(source.content.size()) + 16, '\0');
      std::size_t out_size = out.size();
      if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, source.content.size(),
                                 reinterpret_cast<const std::uint8_t*>(source.content.data()), &out_size,
                                 reinterpret_cast<std::uint8_t*>(out.data()))) {
        std::abort();
      }
      out.resize(out_size);
      t.compressed.push_back(std::move(out));
    }
    static const unsigned char broken[] = {0x1b, 0xff, 0xff, 0x00};
    for (std::size_t i = 0; i < std::size(kSources); ++i) {
      const PageFile file{kSources[i].name, reinterpret_cast<const unsigned char*>(t.compressed[i].data()),
                          t.compressed[i].size(), kSources[i].content.size(),
                          kSources[i].html ? std::span<const std::string_view>(kDigests) : std::span<const std::string_view>()};
      t.full.push_back(file);
      if (kSources[i].name != "/index.html") t.without_index.push_back(file);
    }
    const PageFile bad{kBrokenName, broken, sizeof broken, 12, {}};
    t.full.push_back(bad);
    t.without_index.push_back(bad);
    return t;
  }();
  return built;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(c | 0x20);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The file a path must be answered with, by the documented rule; nothing
// means 404.
const PageFile* expected_file(PageFiles files, std::string_view path) {
  const std::size_t cut = path.find_first_of("?#");
  if (cut != std::string_view::npos) path = path.substr(0, cut);
  std::string decoded;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() && hex(path[i + 1]) >= 0 && hex(path[i + 2]) >= 0) {
      decoded += static_cast<char>(hex(path[i + 1]) * 16 + hex(path[i + 2]));
      i += 2;
    } else {
      decoded += path[i];
    }
  }
  std::size_t slashes = 0;
  while (slashes < decoded.size() && decoded[slashes] == '/') ++slashes;
  const std::string name = "/" + decoded.substr(slashes);
  const std::string folder = name.size() > 1 && name.back() == '/' ? name.substr(0, name.size() - 1) : name;
  const std::string candidates[] = {name, name + ".html", (name == "/" ? std::string() : folder) + "/index.html",
                                    "/index.html"};
  for (const std::string& candidate : candidates) {
    for (const PageFile& file : files) {
      if (file.name == candidate) return &file;
    }
  }
  return nullptr;
}

[[noreturn]] void fail(const char* what, std::string_view path) {
  std::fprintf(stderr, "%s (path of %zu bytes)\n", what, path.size());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Tables& t = tables();
  const PageFiles files = (data[0] & 1) != 0 ? PageFiles(t.without_index) : PageFiles(t.full);
  const std::string_view path(reinterpret_cast<const char*>(data + 1), size - 1);

  const brindle::host::PageResponse response = brindle::host::serve_page_file(files, path);
  const PageFile* file = expected_file(files, path);
  if (response.content_type.empty()) fail("no content type", path);
  if (file == nullptr) {
    if (response.status != 404 || !response.body.empty() || !response.headers.empty()) fail("missing file not 404", path);
    return 0;
  }
  if (file->name == kBrokenName) {
    if (response.status != 500 || !response.body.empty()) fail("undecodable file not 500", path);
    return 0;
  }
  const Source* source = nullptr;
  for (const Source& s : kSources) {
    if (s.name == file->name) source = &s;
  }
  if (response.status != 200 || source == nullptr || response.body != source->content) fail("wrong file served", path);
  const bool html = response.content_type.starts_with("text/html");
  if (html != source->html) fail("document kind", path);
  const bool has_policy = response.headers.size() == 1 && response.headers[0].first == "Content-Security-Policy" &&
                          response.headers[0].second == brindle::host::content_security_policy(files);
  if (html ? !has_policy : !response.headers.empty()) fail("policy header", path);
  return 0;
}
