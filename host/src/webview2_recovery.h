#pragma once
// How the WebView2 engine recovers once the console runs: when it reloads a
// page that stopped responding, and how often and when it tries again to
// make its environment and web views. Plain values and one small type, so
// they are tested on every platform.

#include <chrono>

namespace brindle::host {

// WebView2 reports a page process that stopped responding again and again,
// about every 15 s, for as long as it stays so; one report alone may mean no
// more than a busy machine. The page is reloaded after this many reports in
// a row (about 45 s without an answer).
inline constexpr int kUnresponsiveReportsBeforeReload = 3;
// Reports further apart than this are not in a row: the page must have
// answered in between.
inline constexpr std::chrono::seconds kUnresponsiveReportGap{40};

// Counts the reports of an unresponsive page.
class UnresponsiveStreak {
 public:
  using Clock = std::chrono::steady_clock;
  // One report, at `now`. True when the page is to be reloaded now; the
  // count then starts again.
  [[nodiscard]] bool report(Clock::time_point now);
  // The page showed that it responds: it posted a message, or a new
  // document replaced it.
  void responded() { count_ = 0; }
  [[nodiscard]] int count() const { return count_; }

 private:
  int count_ = 0;
  Clock::time_point last_{};
};

// Making the environment and its web views: attempts of one round (at start,
// or after the browser process has gone), and the pause before each.
inline constexpr int kCreationAttempts = 3;
// The pause before attempt `attempt` (counted from 1): none before the first,
// then a quarter of a second, then one second.
[[nodiscard]] std::chrono::milliseconds creation_pause(int attempt);

}  // namespace brindle::host
