#pragma once
// Serving the embedded page files: a plain function from a request path to a
// response, and the content-security policy sent with every HTML document.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/page_files.h"

namespace brindle::host {

struct PageResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // in sending order
  std::string body;
};

// The policy's connection directive: the page reaches the host through a
// script message handler, which is no connection, so the page may open none.
inline constexpr std::string_view kConnectSources = "'none'";

// The content-security policy for `files`: five directives in a fixed order,
// script-src extended by every digest recorded for the files.
[[nodiscard]] std::string content_security_policy(PageFiles files);

// Answers a request for `path` (the URI's path, percent-encoded, possibly with
// a query): looks the name up with the fall-backs name, name + ".html",
// name + "/index.html", then "/index.html"; decompresses it; sets the content
// type from the extension (or the content); on HTML documents adds the
// policy header. A table without index.html answers 404 for unknown names;
// a file that does not decompress answers 500.
[[nodiscard]] PageResponse serve_page_file(PageFiles files, std::string_view path);

// The content type for a file name and its content.
[[nodiscard]] std::string content_type_for(std::string_view name, std::string_view content);

}  // namespace brindle::host
