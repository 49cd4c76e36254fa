#pragma once
// The page's files as compiled into the program: each Brotli-compressed, with
// the SHA-256 digests (base64) of the scripts it is or contains.

#include <cstddef>
#include <span>
#include <string_view>

namespace brindle::host {

struct PageFile {
  std::string_view name;  // the served path, with its leading "/": "/index.html"
  const unsigned char* compressed = nullptr;
  std::size_t compressed_size = 0;
  std::size_t size = 0;  // length once decompressed
  // For a script: its own digest; for an HTML document: the digests of its
  // inline scripts; otherwise empty. Each is the base64 text alone, without
  // the "sha256-" prefix.
  std::span<const std::string_view> script_digests;
};

using PageFiles = std::span<const PageFile>;

}  // namespace brindle::host
