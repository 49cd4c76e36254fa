// When the WebView2 engine reloads a page that stopped responding, and how
// it spaces its attempts to make the web views again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webview2_recovery.h"

namespace brindle::host {
namespace {

using std::chrono::seconds;

TEST(UnresponsiveStreak, ReloadsOnlyAfterSeveralReportsInARow) {
  // Each step: a report this many seconds after the previous one, or -1 for
  // a sign that the page responds; the reports that reload the page.
  struct Case {
    std::string name;
    std::vector<int> steps;
    std::vector<bool> reloads;  // one entry per report
  };
  const std::vector<Case> cases{
      {"one report", {0}, {false}},
      {"three every 15 s", {0, 15, 15}, {false, false, true}},
      {"a busy machine now and then", {0, 15, -1, 15, 15}, {false, false, false, false}},
      {"reports far apart are no streak", {0, 15, 41, 15}, {false, false, false, false}},
      {"a hang that lasts", {0, 15, 15, 15, 15, 15}, {false, false, true, false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnresponsiveStreak streak;
    auto now = UnresponsiveStreak::Clock::time_point{} + seconds(1000);
    std::vector<bool> reloads;
    for (const int step : c.steps) {
      if (step < 0) {
        streak.responded();
        continue;
      }
      now += seconds(step);
      reloads.push_back(streak.report(now));
    }
    EXPECT_EQ(reloads, c.reloads);
  }
  static_assert(kUnresponsiveReportsBeforeReload == 3, "host/README.md names the number");
}

TEST(CreationRetries, PauseLongerBeforeEachAttempt) {
  EXPECT_EQ(creation_pause(1).count(), 0);
  EXPECT_GT(creation_pause(2).count(), 0);
  EXPECT_GT(creation_pause(3), creation_pause(2));
  EXPECT_LE(creation_pause(kCreationAttempts), std::chrono::seconds(2)) << "a retry must not keep the user waiting";
}

}  // namespace
}  // namespace brindle::host
