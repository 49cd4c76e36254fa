#pragma once
// The framing of the runtime's output, apart from any pipe: bytes go in as
// they were read, whole reply lines come out. A line ends at a line feed, a
// carriage return right before it goes too, and at the end of the stream a
// last line without a line feed still counts. Lines have no length limit.

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

namespace brindle {

// Read size while lines are short.
inline constexpr std::size_t kReplyReadSize = 8192;

// Called with each complete line; false stops the framing.
using LineHandler = std::function<bool(std::string_view line)>;

class ReplyLines {
 public:
  ReplyLines();

  // Where the next bytes are to be read to; never empty.
  [[nodiscard]] std::span<char> free_space();

  // Takes `count` bytes just read into free_space() and hands every line
  // they complete to `handle`, in order. False once `handle` returned false;
  // nothing is handed on after that.
  bool add(std::size_t count, const LineHandler& handle);

  // The end of the stream: hands on the last line when bytes are left over.
  void finish(const LineHandler& handle);

  // Bytes of storage held. Storage grown for a long line is kept while long
  // lines follow one another and given back with the first short one.
  [[nodiscard]] std::size_t capacity() const { return size_; }

 private:
  // Moves the unhandled bytes to the front of fresh storage of `size` bytes.
  void resize(std::size_t size);

  // Bytes [begin_, end_) are read but not yet handed on; no line feed lies
  // in [begin_, scanned_).
  // Not zero-filled: every byte handed on was read first.
  std::unique_ptr<char[]> buffer_;
  std::size_t size_ = 0;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::size_t scanned_ = 0;
};

}  // namespace brindle
