#pragma once
// How the WebView2 engine recovers once the console runs: when it reloads a
// page that stopped responding, and how often and when it tries again to
// make its environment and web views. Plain values and one small type, so
// they are tested on every platform.

#include <chrono>
#include <vector>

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

// Reloads and rebuilds are bounded: a page whose process fails again after
// every reload, or a browser process that keeps dying, must end in the
// notice rather than loop. Within any window of this length the engine
// reloads the page at most kRecoveryReloads times, with a growing pause,
// then makes its web views anew from a fresh environment at most
// kRecoveryRebuilds times; the next failure stops the console. Failures
// older than the window are forgotten: a page that failed once an hour ago
// is reloaded again. The window is long enough to hold a page that hangs
// after every reload: each hang takes about 45 s to count
// (kUnresponsiveReportsBeforeReload reports about 15 s apart).
inline constexpr std::chrono::minutes kRecoveryWindow{10};
inline constexpr int kRecoveryReloads = 3;
inline constexpr int kRecoveryRebuilds = 2;

enum class Recovery {
  reload,   // load the page again in the same web view, after `pause`
  rebuild,  // close the web views and make them anew from a fresh environment
  stop,     // close the web views and show the notice; nothing is tried again
};

struct RecoveryStep {
  Recovery action;
  std::chrono::milliseconds pause{0};
  bool operator==(const RecoveryStep&) const = default;
};

// What the engine does after each failure of a page or browser process.
class RecoveryBudget {
 public:
  using Clock = std::chrono::steady_clock;
  // The page's process exited, or the page stayed unresponsive past its
  // patience (UnresponsiveStreak), at `now`.
  [[nodiscard]] RecoveryStep page_failed(Clock::time_point now);
  // The browser process failed at `now`: every web view is gone.
  [[nodiscard]] RecoveryStep browser_failed(Clock::time_point now);

 private:
  void forget_before(Clock::time_point now);
  std::vector<Clock::time_point> reloads_;
  std::vector<Clock::time_point> rebuilds_;
};

// After a browser process failure the engine waits for the environment's
// BrowserProcessExited (the old process has released the user data folder)
// before it makes a new environment on that folder, but no longer than this:
// another program sharing the folder may keep the browser process alive.
inline constexpr std::chrono::seconds kBrowserExitWait{3};
// Without that event (older runtimes) the engine pauses this long instead.
inline constexpr std::chrono::milliseconds kBrowserExitPause{500};

}  // namespace brindle::host
