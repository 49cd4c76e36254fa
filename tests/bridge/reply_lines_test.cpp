// The framing of the runtime's output, fed by hand in pieces of every size.
#include "bridge/reply_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace brindle {
namespace {

struct Handed {
  std::string bytes;
  bool utf8 = false;
};

// Feeds `stream` to a ReplyLines in reads of at most `piece` bytes, then
// ends it; takes each line as a string of its own, as the bridge does.
std::vector<Handed> frame(const std::string& stream, std::size_t piece) {
  std::vector<Handed> handed;
  const LineHandler handle = [&](ReplyLine& line) {
    const bool utf8 = line.text().has_value();
    if (utf8) {
      EXPECT_EQ(line.text()->bytes(), line.bytes());
    }
    handed.push_back({line.take(), utf8});
    return true;
  };
  ReplyLines lines;
  std::size_t at = 0;
  while (at < stream.size()) {
    const std::span<char> space = lines.free_space();
    const std::size_t count = std::min({piece, space.size(), stream.size() - at});
    std::memcpy(space.data(), stream.data() + at, count);
    at += count;
    EXPECT_TRUE(lines.add(count, handle));
  }
  lines.finish(handle);
  return handed;
}

TEST(ReplyLines, LongLinesArriveWholeWithTheVerdictOfTheirBytes) {
  // Lines longer than the read buffer, with characters of every length
  // across every read boundary, carriage returns before line feeds that a
  // read cuts off, and a last line without a line feed.
  const std::string chars = "a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80";  // a é 中 😀
  std::string long_text;
  while (long_text.size() < 3 * kReplyReadSize) long_text += chars;
  const std::string surrogate = "\xed\xa0\x80";
  const std::string cut_short = "\xe4\xb8";
  struct Expected {
    std::string bytes;
    bool utf8;
  };
  const std::vector<Expected> expected = {
      {long_text, true},
      {"short", true},
      {long_text + "\r" + long_text, true},
      {long_text.substr(1), true},
      {long_text + surrogate + long_text, false},
      {long_text + cut_short, false},
      {"\xc3\xa9", true},
      {long_text, true},
  };
  std::string stream;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    stream += expected[i].bytes;
    if (i + 1 < expected.size()) stream += i % 2 == 0 ? "\r\n" : "\n";
  }
  for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{4096},
                                  kReplyReadSize + 1, kLongReadSize}) {
    const std::vector<Handed> handed = frame(stream, piece);
    ASSERT_EQ(handed.size(), expected.size()) << "pieces of " << piece;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_TRUE(handed[i].bytes == expected[i].bytes) << "line " << i << ", pieces of " << piece;
      EXPECT_EQ(handed[i].utf8, expected[i].utf8) << "line " << i << ", pieces of " << piece;
    }
  }
}

TEST(ReplyLines, AStorageReservedForALongLineDoesNotStayWithAShorterOne) {
  std::vector<std::string> taken;
  const LineHandler handle = [&](ReplyLine& line) {
    taken.push_back(line.take());
    return true;
  };
  ReplyLines lines;
  const auto feed = [&](const std::string& line) {
    const std::string text = line + "\n";
    std::size_t at = 0;
    while (at < text.size()) {
      const std::span<char> space = lines.free_space();
      const std::size_t count = std::min(space.size(), text.size() - at);
      std::memcpy(space.data(), text.data() + at, count);
      at += count;
      ASSERT_TRUE(lines.add(count, handle));
    }
  };
  feed(std::string(std::size_t{4} << 20, 'x'));
  feed(std::string(2 * kLongReadSize, 'y'));
  feed("short");
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[1], std::string(2 * kLongReadSize, 'y'));
  EXPECT_LT(taken[1].capacity(), 2 * taken[1].size() + kLongReadSize);
  // The large read buffer went with the first short line.
  EXPECT_EQ(lines.capacity(), kReplyReadSize);
}

}  // namespace
}  // namespace brindle
