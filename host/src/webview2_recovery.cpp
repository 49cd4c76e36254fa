#include "webview2_recovery.h"

namespace brindle::host {

bool UnresponsiveStreak::report(Clock::time_point now) {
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

}  // namespace brindle::host
