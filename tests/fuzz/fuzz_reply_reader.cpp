// The reply reader's framing, with no pipe and no thread: an arbitrary byte
// stream, cut into reads of arbitrary sizes, goes through ReplyLines with
// the reader's own handling of each line (drop a line that is not UTF-8,
// else look up its id). The lines handed on must be exactly those the
// framing rules cut from the stream, every one of them, lines that are not
// UTF-8 included, each with the UTF-8 verdict of a plain walk of its bytes
// and the id the reference reader finds; and the storage
// held must stay within a small multiple of the longest line.
//
// Input: byte 0 holds switches (bit 0: the stream ends without a last line
// feed; bit 1: reads of at most 16 bytes); the rest is the stream, where the
// byte 0xFE followed by n stands for n KiB of spaces (up to 512 KiB in
// all), so that short inputs reach long lines.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/reply_lines.h"
#include "bridge/request.h"
#include "json_reference.h"

namespace {

constexpr std::size_t kMaxStream = std::size_t{512} << 10;

[[noreturn]] void fail(const char* what, std::size_t line) {
  std::fprintf(stderr, "%s (line %zu)\n", what, line);
  std::abort();
}

bool utf8(std::string_view bytes) {
  // Shortest-form UTF-8 without surrogates, walked byte by byte.
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t extra;
    std::uint32_t code;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) extra = 1, code = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) extra = 2, code = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) extra = 3, code = c & 0x07;
    else return false;
    if (i + extra >= bytes.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10FFFF))) return false;
    if (code >= 0xD800 && code <= 0xDFFF) return false;
    i += extra + 1;
  }
  return true;
}

struct Line {
  std::string_view text;  // into the stream
  std::optional<std::string> id;  // for lines that are UTF-8
};

// The lines the reader must hand on, cut from `stream` by the framing rules.
std::vector<Line> expect(std::string_view stream) {
  std::vector<Line> lines;
  std::size_t begin = 0;
  while (begin < stream.size()) {
    const std::size_t feed = stream.find('\n', begin);
    std::string_view line;
    if (feed == std::string_view::npos) {
      line = stream.substr(begin);  // the last line, ended by the end of the stream
      begin = stream.size();
    } else {
      line = stream.substr(begin, feed - begin);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      begin = feed + 1;
    }
    const bool valid = utf8(line);
    lines.push_back({line, valid ? brindle::reference::top_level_id(line) : std::nullopt});
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool no_last_feed = (data[0] & 1) != 0;
  const bool tiny_reads = (data[0] & 2) != 0;
  std::string stream;
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 0xFE && i + 1 < size) {
      const std::size_t spaces = std::size_t{data[++i]} * 1024;
      if (stream.size() + spaces <= kMaxStream) stream.append(spaces, ' ');
    } else {
      stream.push_back(static_cast<char>(data[i]));
    }
  }
  if (!no_last_feed) stream.push_back('\n');
  const std::vector<Line> expected = expect(stream);

  std::size_t longest = 0;
  for (const Line& line : expected) longest = std::max(longest, line.text.size());

  // Each line handed on is checked at once against the framing's.
  std::size_t handed = 0;
  const brindle::LineHandler handle = [&](brindle::ReplyLine& line) {
    if (handed == expected.size()) fail("more lines handed on than the framing cuts", handed);
    const Line& want = expected[handed];
    if (line.bytes() != want.text) fail("line handed on differs from the framing", handed);
    const bool valid = line.text().has_value();
    if (valid != utf8(want.text)) fail("UTF-8 verdict differs from the reference walk", handed);
    if (valid && brindle::find_id(*line.text()) != want.id) fail("id differs from the reference reader's", handed);
    // Every other line is taken as a string of its own, as the reader does.
    if (handed % 2 == 0 && line.take() != want.text) fail("line taken differs from the framing", handed);
    ++handed;
    // The reader goes on after a line that is not UTF-8.
    return true;
  };

  brindle::ReplyLines lines;
  std::uint32_t seed = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) seed = (seed ^ data[i]) * 16777619u;
  std::size_t at = 0;
  bool going = true;
  while (going && at < stream.size()) {
    seed = seed * 1664525u + 1013904223u;
    const std::span<char> space = lines.free_space();
    if (space.empty()) fail("no space to read into", handed);
    // Reads of a few bytes only where they stay cheap.
    const std::size_t limit = tiny_reads && at < 65536 ? 16 : 65536;
    const std::size_t piece = std::min({stream.size() - at, space.size(), 1 + (seed >> 8) % limit});
    std::memcpy(space.data(), stream.data() + at, piece);
    at += piece;
    going = lines.add(piece, handle);
    if (lines.capacity() > 2 * longest + 2 * brindle::kReplyReadSize + 65536) {
      fail("storage beyond twice the longest line", handed);
    }
  }
  if (going) lines.finish(handle);

  if (handed != expected.size()) fail("fewer lines handed on than the framing cuts", handed);
  return 0;
}
