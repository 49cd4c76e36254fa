#include "bridge/reply_lines.h"

#include <cstring>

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

std::span<char> ReplyLines::free_space() {
  if (begin_ == end_) {
    begin_ = end_ = scanned_ = 0;
  } else if (begin_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    scanned_ -= begin_;
    begin_ = 0;
  }
  // The line so far fills the buffer: make room for the rest of it.
  if (end_ == size_) resize(2 * size_);
  return {buffer_.get() + end_, size_ - end_};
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
    std::size_t stop = feed;
    if (stop > begin_ && buffer_[stop - 1] == '\r') --stop;
    const std::size_t line_size = stop - begin_;
    if (!handle(std::string_view(buffer_.get() + begin_, line_size))) return false;
    begin_ = scanned_ = feed + 1;
    if (line_size < kReplyReadSize && size_ > kReplyReadSize && end_ - begin_ < kReplyReadSize) {
      resize(kReplyReadSize);
    }
  }
  return true;
}

void ReplyLines::finish(const LineHandler& handle) {
  if (end_ > begin_) (void)handle(std::string_view(buffer_.get() + begin_, end_ - begin_));
  begin_ = end_ = scanned_ = 0;
}

}  // namespace brindle
