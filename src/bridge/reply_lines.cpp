#include "bridge/reply_lines.h"

#include <cstring>
#include <new>

#include "json/utf8.h"

namespace brindle {

ReplyLines::ReplyLines() : buffer_(std::make_unique_for_overwrite<char[]>(kReplyReadSize)), size_(kReplyReadSize) {}

void ReplyLines::resize(std::size_t size) {
  auto bigger = std::make_unique_for_overwrite<char[]>(size);
  std::memcpy(bigger.get(), buffer_.get() + begin_, end_ - begin_);
  buffer_ = std::move(bigger);
  size_ = size;
  end_ -= begin_;
  scanned_ -= begin_;
  begin_ = 0;
}

void ReplyLines::spill() {
  // Long lines tend to come in runs of like size: room for one as long as
  // the last saves growing by steps, each a copy into fresh pages. Only a
  // guess: where memory is short, the line grows as it comes instead.
  if (long_.empty()) {
    try {
      long_.reserve(last_long_);
    } catch (const std::bad_alloc&) {
      last_long_ = 0;
    }
  }
  long_.append(buffer_.get() + begin_, end_ - begin_);
  begin_ = end_ = scanned_ = 0;
  if (long_bad_) return;
  const std::optional<std::size_t> whole = json::utf8_start(std::string_view(long_).substr(checked_));
  if (whole) checked_ += *whole;
  else long_bad_ = true;
}

std::span<char> ReplyLines::free_space() {
  if (begin_ == end_) {
    begin_ = end_ = scanned_ = 0;
  } else if (begin_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    scanned_ -= begin_;
    begin_ = 0;
  }
  // The line so far fills the buffer: it goes on in storage of its own, and
  // the rest of it is read in larger pieces.
  if (end_ == size_) {
    spill();
    if (size_ < kLongReadSize) resize(kLongReadSize);
  }
  return {buffer_.get() + end_, size_ - end_};
}

bool ReplyLines::hand_on(std::size_t stop, bool at_feed, const LineHandler& handle) {
  ReplyLine line;
  if (long_.empty()) {
    if (at_feed && stop > begin_ && buffer_[stop - 1] == '\r') --stop;
    line.bytes_ = std::string_view(buffer_.get() + begin_, stop - begin_);
    line.text_ = json::checked_utf8(line.bytes_);
  } else {
    long_.append(buffer_.get() + begin_, stop - begin_);
    if (at_feed && long_.back() == '\r') long_.pop_back();
    if (checked_ > long_.size()) checked_ = long_.size();  // that was the carriage return
    last_long_ = long_.size();
    // Room reserved for a longer line than this one goes.
    if (long_.capacity() > 2 * long_.size() + kLongReadSize) long_.shrink_to_fit();
    line.bytes_ = long_;
    if (!long_bad_) line.text_ = json::checked_utf8(line.bytes_, checked_);
    line.storage_ = &long_;
  }
  const bool going = handle(line);
  if (line.storage_ != nullptr) {  // taken, or freed here
    long_ = std::string();
    checked_ = 0;
    long_bad_ = false;
  }
  return going;
}

bool ReplyLines::add(std::size_t count, const LineHandler& handle) {
  end_ += count;
  while (scanned_ < end_) {
    const void* found = std::memchr(buffer_.get() + scanned_, '\n', end_ - scanned_);
    if (found == nullptr) {
      scanned_ = end_;
      break;
    }
    const std::size_t feed = static_cast<std::size_t>(static_cast<const char*>(found) - buffer_.get());
    const bool was_long = !long_.empty();
    const std::size_t line_size = feed - begin_;
    if (!hand_on(feed, true, handle)) return false;
    begin_ = scanned_ = feed + 1;
    if (!was_long && line_size < kReplyReadSize && size_ > kReplyReadSize && end_ - begin_ < kReplyReadSize) {
      resize(kReplyReadSize);
    }
  }
  // A long line goes on: its new bytes join the rest of it at once.
  if (!long_.empty() && end_ > begin_) spill();
  return true;
}

void ReplyLines::finish(const LineHandler& handle) {
  if (end_ > begin_ || !long_.empty()) (void)hand_on(end_, false, handle);
  begin_ = end_ = scanned_ = 0;
}

}  // namespace brindle
