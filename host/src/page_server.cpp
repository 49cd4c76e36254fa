#include "host/page_server.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <optional>

#include "json/utf8.h"

namespace brindle::host {
namespace {

// The file of that exact name, if the table has one.
const PageFile* find_file(PageFiles files, std::string_view name) {
  for (const PageFile& file : files) {
    if (file.name == name) return &file;
  }
  return nullptr;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path without query or fragment, percent escapes decoded, with exactly
// one leading "/". A malformed escape is kept as it stands.
std::string request_name(std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  std::string name;
  name.reserve(path.size() + 1);
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size()) {
      const int high = hex_value(path[i + 1]);
      const int low = hex_value(path[i + 2]);
      if (high >= 0 && low >= 0) {
        name.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    name.push_back(path[i]);
  }
  const auto first = name.find_first_not_of('/');
  return "/" + (first == std::string::npos ? std::string() : name.substr(first));
}

std::optional<std::string> decompress(const PageFile& file) {
  std::string out(file.size, '\0');
  std::size_t out_size = out.size();
  const auto result = BrotliDecoderDecompress(file.compressed_size, file.compressed, &out_size,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != file.size) return std::nullopt;
  return out;
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool looks_like_html(std::string_view content) {
  const auto start = content.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return false;
  std::string head(content.substr(start, 15));
  std::transform(head.begin(), head.end(), head.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return head.starts_with("<!doctype html") || head.starts_with("<html");
}

}  // namespace

std::string content_security_policy(PageFiles files) {
  std::string scripts = "script-src 'self'";
  std::vector<std::string_view> seen;
  for (const PageFile& file : files) {
    for (std::string_view digest : file.script_digests) {
      if (std::find(seen.begin(), seen.end(), digest) != seen.end()) continue;
      seen.push_back(digest);
      scripts += " 'sha256-";
      scripts += digest;
      scripts += "'";
    }
  }
  std::string policy = "default-src 'self'; connect-src ";
  policy += kConnectSources;
  policy += "; img-src 'self' data:; style-src 'self'; ";
  policy += scripts;
  return policy;
}

std::string content_type_for(std::string_view name, std::string_view content) {
  struct Kind {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr std::array kKinds{
      Kind{".html", "text/html; charset=utf-8"},     Kind{".htm", "text/html; charset=utf-8"},
      Kind{".css", "text/css; charset=utf-8"},       Kind{".js", "text/javascript; charset=utf-8"},
      Kind{".mjs", "text/javascript; charset=utf-8"}, Kind{".json", "application/json"},
      Kind{".md", "text/markdown; charset=utf-8"},   Kind{".txt", "text/plain; charset=utf-8"},
      Kind{".svg", "image/svg+xml"},                 Kind{".png", "image/png"},
      Kind{".ico", "image/x-icon"},                  Kind{".woff2", "font/woff2"},
  };
  const auto slash = name.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const auto dot = base.rfind('.');
  if (dot != std::string_view::npos) {
    std::string extension(base.substr(dot));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const Kind& kind : kKinds) {
      if (kind.extension == extension) return std::string(kind.type);
    }
  }
  if (looks_like_html(content)) return "text/html; charset=utf-8";
  if (json::is_utf8(content)) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

PageResponse serve_page_file(PageFiles files, std::string_view path) {
  const std::string name = request_name(path);
  const PageFile* file = find_file(files, name);
  if (file == nullptr) file = find_file(files, name + ".html");
  if (file == nullptr) file = find_file(files, (ends_with(name, "/") ? name.substr(0, name.size() - 1) : name) + "/index.html");
  if (file == nullptr) file = find_file(files, "/index.html");
  PageResponse response;
  if (file == nullptr) {
    response.status = 404;
    response.content_type = "text/plain; charset=utf-8";
    return response;
  }
  auto body = decompress(*file);
  if (!body) {
    response.status = 500;
    response.content_type = "text/plain; charset=utf-8";
    return response;
  }
  response.content_type = content_type_for(file->name, *body);
  if (response.content_type.starts_with("text/html")) {
    response.headers.emplace_back("Content-Security-Policy", content_security_policy(files));
  }
  response.body = std::move(*body);
  return response;
}

}  // namespace brindle::host
