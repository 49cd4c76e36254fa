// Build-time generator: compiles the page's files into a C++ source file,
// each Brotli-compressed, with the SHA-256 (base64) digests of its scripts,
// and writes the content-security policy the host will send with them.
//
// Written in C++ rather than a script so the build needs nothing beyond the
// libraries the program links anyway (Brotli, OpenSSL's digest).
//
// Usage: embed_page_files --symbol NAME --root DIR --output FILE.cpp
//          [--csp FILE] [--icon PNG]... FILE...
// Each FILE is served under its path relative to DIR, with a leading "/".

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "host/page_server.h"

namespace {

struct Input {
  std::string name;
  std::string content;
  std::string compressed;
  std::vector<std::string> digests;
};

bool read_file(const std::filesystem::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  out = buffer.str();
  return true;
}

std::string sha256_base64(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  std::string encoded(4 * ((length + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest,
                                      static_cast<int>(length));
  encoded.resize(static_cast<std::size_t>(written));
  return encoded;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The digests of the inline scripts of an HTML document: the text between
// every <script ...> without a src attribute and its </script>.
std::vector<std::string> inline_script_digests(const std::string& html) {
  std::vector<std::string> digests;
  const std::string folded = lower(html);
  std::size_t at = 0;
  while ((at = folded.find("<script", at)) != std::string::npos) {
    const std::size_t tag_end = folded.find('>', at);
    if (tag_end == std::string::npos) break;
    const std::string tag = folded.substr(at, tag_end - at);
    const std::size_t close = folded.find("</script", tag_end);
    if (close == std::string::npos) break;
    bool has_src = false;
    for (std::size_t s = tag.find("src"); s != std::string::npos; s = tag.find("src", s + 1)) {
      const bool starts_word = s > 0 && std::isspace(static_cast<unsigned char>(tag[s - 1]));
      std::size_t next = s + 3;
      while (next < tag.size() && std::isspace(static_cast<unsigned char>(tag[next]))) ++next;
      if (starts_word && next < tag.size() && tag[next] == '=') has_src = true;
    }
    if (!has_src) digests.push_back(sha256_base64(std::string_view(html).substr(tag_end + 1, close - tag_end - 1)));
    at = close;
  }
  return digests;
}

bool compress(const std::string& content, std::string& out) {
  std::size_t size = BrotliEncoderMaxCompressedSize(content.size());
  if (size == 0) size = content.size() + 1024;
  out.assign(size, '\0');
  if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, content.size(),
                            reinterpret_cast<const std::uint8_t*>(content.data()), &size,
                            reinterpret_cast<std::uint8_t*>(out.data())) == BROTLI_FALSE) {
    return false;
  }
  out.resize(size);
  return true;
}

void write_bytes(std::ostream& out, const std::string& name, std::string_view bytes) {
  out << "alignas(8) const unsigned char " << name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out << "\n ";
    out << ' ' << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
  }
  if (bytes.empty()) out << "0";
  out << "\n};\n";
}

bool write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

int fail(const std::string& message) {
  std::cerr << "embed_page_files: " << message << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string symbol;
  std::filesystem::path root;
  std::filesystem::path output;
  std::filesystem::path csp_file;
  std::vector<std::filesystem::path> icons;
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--symbol" && has_value) symbol = argv[++i];
    else if (arg == "--root" && has_value) root = argv[++i];
    else if (arg == "--output" && has_value) output = argv[++i];
    else if (arg == "--csp" && has_value) csp_file = argv[++i];
    else if (arg == "--icon" && has_value) icons.emplace_back(argv[++i]);
    else if (arg.starts_with("--")) return fail("unknown option " + arg);
    else files.emplace_back(arg);
  }
  if (symbol.empty() || root.empty() || output.empty()) return fail("--symbol, --root and --output are required");

  std::vector<Input> inputs;
  for (const auto& file : files) {
    Input input;
    const auto relative = std::filesystem::relative(file, root).generic_string();
    if (relative.empty() || relative.starts_with("..")) return fail(file.string() + " is outside " + root.string());
    input.name = "/" + relative;
    if (!read_file(file, input.content)) return fail("cannot read " + file.string());
    if (!compress(input.content, input.compressed)) return fail("cannot compress " + file.string());
    const std::string extension = lower(file.extension().string());
    if (extension == ".js" || extension == ".mjs") input.digests.push_back(sha256_base64(input.content));
    if (extension == ".html" || extension == ".htm") input.digests = inline_script_digests(input.content);
    inputs.push_back(std::move(input));
  }

  std::ostringstream out;
  out << "// Generated by embed_page_files from the page's files; do not edit.\n"
      << "#include <span>\n#include <string_view>\n\n#include \"host/config.h\"\n#include \"host/page_files.h\"\n\n"
      << "namespace {\n\n";
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    write_bytes(out, "file" + std::to_string(i), inputs[i].compressed);
    if (!inputs[i].digests.empty()) {
      out << "constexpr std::string_view digests" << i << "[] = {";
      for (const auto& digest : inputs[i].digests) out << '"' << digest << "\", ";
      out << "};\n";
    }
  }
  out << "\nconst brindle::host::PageFile files[] = {\n";
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    out << "    {\"" << inputs[i].name << "\", file" << i << ", " << inputs[i].compressed.size() << ", "
        << inputs[i].content.size() << ", "
        << (inputs[i].digests.empty() ? std::string("{}") : "digests" + std::to_string(i)) << "},\n";
  }
  if (inputs.empty()) out << "    {},\n";
  out << "};\n\n";
  for (std::size_t i = 0; i < icons.size(); ++i) {
    std::string png;
    if (!read_file(icons[i], png)) return fail("cannot read " + icons[i].string());
    write_bytes(out, "icon" + std::to_string(i), png);
  }
  out << "const brindle::host::IconImage icons[] = {\n";
  for (std::size_t i = 0; i < icons.size(); ++i) out << "    {icon" << i << ", sizeof icon" << i << "},\n";
  if (icons.empty()) out << "    {},\n";
  out << "};\n\n}  // namespace\n\nnamespace brindle::embedded {\n\n"
      << "extern const host::PageFiles " << symbol << ";\n"
      << "const host::PageFiles " << symbol << "{files, " << inputs.size() << "};\n"
      << "extern const std::span<const host::IconImage> " << symbol << "_icons;\n"
      << "const std::span<const host::IconImage> " << symbol << "_icons{icons, " << icons.size() << "};\n\n"
      << "}  // namespace brindle::embedded\n";
  if (!write_file(output, out.str())) return fail("cannot write " + output.string());

  if (!csp_file.empty()) {
    std::vector<std::vector<std::string_view>> digest_views;
    for (const auto& input : inputs) digest_views.emplace_back(input.digests.begin(), input.digests.end());
    std::vector<brindle::host::PageFile> table;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      table.push_back({inputs[i].name, nullptr, 0, 0, digest_views[i]});
    }
    if (!write_file(csp_file, brindle::host::content_security_policy(table) + "\n")) {
      return fail("cannot write " + csp_file.string());
    }
  }
  return 0;
}
