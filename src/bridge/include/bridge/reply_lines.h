#pragma once
// The framing of the runtime's output, apart from any pipe: bytes go in as
// they were read, whole reply lines come out. A line ends at a line feed, a
// carriage return right before it goes too, and at the end of the stream a
// last line without a line feed still counts. Lines have no length limit.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/json_text.h"

namespace brindle {

// Read size while lines are short.
inline constexpr std::size_t kReplyReadSize = 8192;
// Read size while a line longer than that arrives: a pipe's whole content.
inline constexpr std::size_t kLongReadSize = 65536;

// One complete line, as ReplyLines hands it on.
class ReplyLine {
 public:
  [[nodiscard]] std::string_view bytes() const { return bytes_; }

  // The line as UTF-8 text; nothing when it is not UTF-8. Each byte of the
  // stream is checked once, a long line's while it arrives.
  [[nodiscard]] const std::optional<json::Utf8Text>& text() const { return text_; }

  // The line as a string of its own: a long line's storage is handed over,
  // a short line is copied. Called last: bytes() and text() view that
  // storage.
  [[nodiscard]] std::string take() { return storage_ != nullptr ? std::move(*storage_) : std::string(bytes_); }

 private:
  friend class ReplyLines;
  std::string_view bytes_;
  std::optional<json::Utf8Text> text_;
  std::string* storage_ = nullptr;  // a long line's, or nullptr
};

// Called with each complete line; false stops the framing.
using LineHandler = std::function<bool(ReplyLine& line)>;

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

  // Bytes of storage held. A long line's own storage goes with the line;
  // the larger read buffer is kept while long lines follow one another and
  // given back with the first short one.
  [[nodiscard]] std::size_t capacity() const { return size_ + (long_.empty() ? 0 : long_.capacity()); }

 private:
  // Moves the unhandled bytes to the front of fresh storage of `size` bytes.
  void resize(std::size_t size);

  // Moves the unhandled bytes, the start of a line longer than the buffer,
  // to the end of `long_` and checks them there while they are fresh in the
  // processor's cache.
  void spill();

  // Hands on the line that ends before byte `stop` of the buffer (a line
  // feed, or the end of the stream): the unhandled bytes up to there, after
  // what `long_` holds of it.
  bool hand_on(std::size_t stop, bool at_feed, const LineHandler& handle);

  // Bytes [begin_, end_) are read but not yet handed on; no line feed lies
  // in [begin_, scanned_).
  // Not zero-filled: every byte handed on was read first.
  std::unique_ptr<char[]> buffer_;
  std::size_t size_ = 0;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::size_t scanned_ = 0;
  // The start of a line that outgrew the buffer; while it is not empty,
  // the buffer holds only the bytes read after it. Its first `checked_`
  // bytes are whole characters checked as UTF-8, unless `long_bad_`.
  std::string long_;
  std::size_t checked_ = 0;
  bool long_bad_ = false;
  std::size_t last_long_ = 0;  // the last long line's size
};

}  // namespace brindle
