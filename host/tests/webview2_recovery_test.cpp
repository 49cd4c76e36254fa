// When the WebView2 engine reloads a page that stopped responding, and how
// it spaces its attempts to make the web views again.
#include <gtest/gtest.h>

#include <cctype>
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

TEST(RecoveryBudget, ReloadsThenRebuildsThenStops) {
  using std::chrono::milliseconds;
  // Each event: 'p' a page failure, 'b' a browser process failure, a number
  // the seconds that pass; the steps the failures get.
  struct Case {
    std::string name;
    std::string events;
    std::vector<RecoveryStep> steps;
  };
  const RecoveryStep reload_now{Recovery::reload, milliseconds(0)};
  const RecoveryStep reload_later{Recovery::reload, milliseconds(500)};
  const RecoveryStep reload_latest{Recovery::reload, milliseconds(2000)};
  const RecoveryStep rebuild_now{Recovery::rebuild, milliseconds(0)};
  const RecoveryStep rebuild_later{Recovery::rebuild, milliseconds(1000)};
  const RecoveryStep stop{Recovery::stop, milliseconds(0)};
  const std::vector<Case> cases{
      {"one crash", "p", {reload_now}},
      {"a page that fails after every reload", "p1p1p1p1p1p1p",
       {reload_now, reload_later, reload_latest, rebuild_now, rebuild_later, stop, stop}},
      {"a browser process that keeps dying", "b1b1b1b", {rebuild_now, rebuild_later, stop, stop}},
      {"failures far apart are each the first", "p700p700b700b700b", {reload_now, reload_now, rebuild_now,
                                                                      rebuild_now, rebuild_now}},
      {"a window of ten minutes", "p300p299p300p", {reload_now, reload_later, reload_latest, reload_latest}},
      {"a page that hangs after every reload, 45 s each", "p45p45p45p45p45p",
       {reload_now, reload_later, reload_latest, rebuild_now, rebuild_later, stop}},
      {"browser failures spend the page's rebuilds", "bbp0p0p0p", {rebuild_now, rebuild_later, reload_now,
                                                                   reload_later, reload_latest, stop}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecoveryBudget budget;
    auto now = RecoveryBudget::Clock::time_point{} + seconds(1000);
    std::vector<RecoveryStep> steps;
    for (std::size_t i = 0; i < c.events.size(); ++i) {
      if (c.events[i] == 'p') steps.push_back(budget.page_failed(now));
      else if (c.events[i] == 'b') steps.push_back(budget.browser_failed(now));
      else {
        std::size_t end = i;
        while (end < c.events.size() && std::isdigit(static_cast<unsigned char>(c.events[end]))) ++end;
        now += seconds(std::stoi(c.events.substr(i, end - i)));
        i = end - 1;
      }
    }
    ASSERT_EQ(steps.size(), c.steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
      EXPECT_EQ(static_cast<int>(steps[i].action), static_cast<int>(c.steps[i].action)) << "failure " << i + 1;
      EXPECT_EQ(steps[i].pause.count(), c.steps[i].pause.count()) << "failure " << i + 1;
    }
  }
}

}  // namespace
}  // namespace brindle::host
