#include "request_scan.h"

#include <cstddef>

namespace brindle::sim {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

class Scanner {
 public:
  Scanner(std::string_view text, int max_depth) : text_(text), max_depth_(max_depth) {}

  void skip_space() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  }
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  bool take(char c) {
    skip_space();
    if (at_end() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  std::size_t pos() const { return pos_; }

  // Skips a string literal starting at a quote.
  bool skip_string() {
    if (at_end() || text_[pos_] != '"') return false;
    for (++pos_; pos_ < text_.size(); ++pos_) {
      const char c = text_[pos_];
      if (c == '\\') {
        ++pos_;
      } else if (c == '"') {
        ++pos_;
        return true;
      }
    }
    return false;
  }

  // Skips one value of any kind; containers are tracked with a depth count
  // instead of recursion, so a hostile line cannot exhaust the stack.
  bool skip_value() {
    skip_space();
    if (at_end()) return false;
    int depth = 0;
    do {
      skip_space();
      if (at_end()) return false;
      const char c = text_[pos_];
      if (c == '{' || c == '[') {
        if (++depth > max_depth_) return false;
        ++pos_;
        continue;
      }
      if (c == '}' || c == ']') {
        if (depth == 0) return false;
        --depth;
        ++pos_;
      } else if (c == '"') {
        if (!skip_string()) return false;
      } else if (c == ',' || c == ':') {
        if (depth == 0) return false;
        ++pos_;
        continue;
      } else {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && !is_space(text_[pos_]) && text_[pos_] != ',' &&
               text_[pos_] != '}' && text_[pos_] != ']' && text_[pos_] != ':') {
          ++pos_;
        }
        if (pos_ == start) return false;
      }
    } while (depth > 0);
    return true;
  }

 private:
  std::string_view text_;
  int max_depth_;
  std::size_t pos_ = 0;
};

}  // namespace

bool is_string_literal(std::string_view raw) {
  return raw.size() >= 2 && raw.front() == '"' && raw.back() == '"';
}

std::optional<RequestSpans> scan_request(std::string_view line, int max_depth) {
  Scanner s(line, max_depth - 1);  // the top-level object is one level
  if (!s.take('{')) return std::nullopt;
  RequestSpans spans;
  s.skip_space();
  if (!s.at_end() && s.peek() == '}') {
    s.take('}');
  } else {
    for (;;) {
      s.skip_space();
      const std::size_t key_start = s.pos();
      if (!s.skip_string()) return std::nullopt;
      const std::string_view key = line.substr(key_start, s.pos() - key_start);
      if (!s.take(':')) return std::nullopt;
      s.skip_space();
      const std::size_t value_start = s.pos();
      if (!s.skip_value()) return std::nullopt;
      const std::string_view value = line.substr(value_start, s.pos() - value_start);
      if (key == "\"id\"") spans.id = value;
      else if (key == "\"op\"") spans.op = value;
      else if (key == "\"args\"") spans.args = value;
      if (s.take(',')) continue;
      if (s.take('}')) break;
      return std::nullopt;
    }
  }
  s.skip_space();
  if (!s.at_end()) return std::nullopt;
  return spans;
}

}  // namespace brindle::sim
