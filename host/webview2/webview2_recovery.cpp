/*
 * Turns failure times passed in by the caller into recovery steps: page failures spend reloads
 * first, then draw on the same rebuilds as browser failures.
 */
#include "webview2_recovery.h"

namespace brindle::host {

bool UnresponsiveStreak::report(Clock::time_point now) {
  // The gap runs from the previous report, not the first: reports at 0, 15 and 30 s return true,
  // but at 0, 15 and 60 s the third counts as one.
  if (count_ > 0 && now - last_ > kUnresponsiveReportGap) count_ = 0;
  last_ = now;
  if (++count_ < kUnresponsiveReportsBeforeReload) return false;
  count_ = 0;
  return true;
}

std::chrono::milliseconds creation_pause(int attempt) {
  if (attempt <= 1) return std::chrono::milliseconds(0);
  if (attempt == 2) return std::chrono::milliseconds(250);
  return std::chrono::milliseconds(1000);
}

namespace {
// The pause before reload `n` (counted from 1) within the window.
std::chrono::milliseconds reload_pause(std::size_t n) {
  if (n <= 1) return std::chrono::milliseconds(0);
  if (n == 2) return std::chrono::milliseconds(500);
  return std::chrono::milliseconds(2000);
}
}  // namespace

void RecoveryBudget::forget_before(Clock::time_point now) {
  const auto old = [&](Clock::time_point when) { return now - when >= kRecoveryWindow; };
  std::erase_if(reloads_, old);
  std::erase_if(rebuilds_, old);
}

RecoveryStep RecoveryBudget::page_failed(Clock::time_point now) {
  forget_before(now);
  if (reloads_.size() < static_cast<std::size_t>(kRecoveryReloads)) {
    reloads_.push_back(now);
    // The size already includes this reload, so the pauses run 0, 500, 2000 ms.
    return {Recovery::reload, reload_pause(reloads_.size())};
  }
  return browser_failed(now);
}

RecoveryStep RecoveryBudget::browser_failed(Clock::time_point now) {
  forget_before(now);
  if (rebuilds_.size() < static_cast<std::size_t>(kRecoveryRebuilds)) {
    rebuilds_.push_back(now);
    return {Recovery::rebuild, rebuilds_.size() == 1 ? std::chrono::milliseconds(0) : std::chrono::milliseconds(1000)};
  }
  // A stop is not recorded: once a rebuild is ten minutes old, a failure gets a rebuild again.
  return {Recovery::stop};
}

}  // namespace brindle::host
