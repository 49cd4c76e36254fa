// Load: a soak of many calls with a mix of faults at up to 1,000 in flight,
// and many calls timing out together. Short forms by default; the long forms
// (BRINDLE_SOAK_CALLS=100000, BRINDLE_TIMEOUT_LIMIT_MS=30000) are run by
// scripts/soak.sh.

#include <cstdio>

#include "bridge/limits.h"
#include "stand_in.h"

namespace brindle::reliability {
namespace {

// Prints one figure line for docs/reliability.md and the soak script.
void report(const char* what, const Tally& t) { std::printf("[figures] %s: %s\n", what, ::testing::PrintToString(t).c_str()); }

TEST(Load, SoakWithMixedFaultsSettlesEveryCallOnce) {
  const auto calls = static_cast<std::size_t>(from_environment("BRINDLE_SOAK_CALLS", 20000));
  const std::size_t in_flight = 1000;
  const auto limit = std::chrono::milliseconds(from_environment("BRINDLE_SOAK_LIMIT_MS", 2000));
  StandInFolder folder("mode=echo\ncrlf=1\n");
  Launched launched = launch(folder);
  ASSERT_TRUE(launched.bridge);
  RuntimeBridge& bridge = *launched.bridge;

  // One call in 50 is a fault; the rest are ordinary echo requests. Every
  // 997th reuses the previous id while it may still wait (a displaced call).
  struct Kind {
    std::string_view op;
    std::string args;
    bool answered;  // the runtime answers it under the call's own id
  };
  const std::string late = "{\"ms\":" + std::to_string((limit + 500ms).count()) + "}";
  const Kind faults[] = {
      {"sim.twice", "{}", true},       {"sim.unknownId", "{}", false}, {"sim.late", late, false},
      {"sim.garbage", "{}", true},     {"sim.late", "{\"ms\":50}", true}, {"sim.blob", "{\"bytes\":2000000}", true},
  };
  std::size_t expected_unanswered = 0;
  std::size_t displaced = 0;
  std::size_t refused = 0;
  Ledger ledger;
  std::string previous_id;
  for (std::size_t i = 0; i < calls; ++i) {
    ASSERT_TRUE(ledger.wait_in_flight_at_most(in_flight - 1, limit + 5s)) << "calls stopped settling at " << i;
    std::string id = i % 997 == 996 ? previous_id : "soak-" + std::to_string(i);
    if (id == previous_id) ++displaced;
    if (i % 50 == 49) {
      const Kind& kind = faults[(i / 50) % std::size(faults)];
      if (!kind.answered) ++expected_unanswered;
      bridge_command(bridge, request(id, kind.op, kind.args), ledger.start(id), limit);
    } else if (i % 211 == 0) {
      ++refused;
      bridge_command(bridge, "{\"op\":\"no id\"}", ledger.start(id), limit);  // refused at once
    } else {
      bridge_command(bridge, request(id, "app.info", "{\"n\":" + std::to_string(i) + "}"), ledger.start(id), limit);
    }
    previous_id = std::move(id);
  }
  ASSERT_TRUE(ledger.wait_in_flight_at_most(0, limit + 5s));
  const Tally t = tally(ledger.calls(), limit);
  report("soak", t);
  EXPECT_EQ(t.started, calls);
  EXPECT_EQ(t.settled, t.started) << t;
  EXPECT_EQ(t.settled_twice, 0u) << t;
  EXPECT_EQ(t.foreign, 0u) << t;
  EXPECT_EQ(t.over_limit, 0u) << t;
  EXPECT_EQ(t.delivered + t.not_ready + t.refused, t.started) << t;
  EXPECT_EQ(t.refused, refused) << t;
  // Only the unanswerable faults and displaced calls (and, when its reply
  // beat the displacement, nothing) end not ready.
  EXPECT_GE(t.not_ready, expected_unanswered) << t;
  EXPECT_LE(t.not_ready, expected_unanswered + 2 * displaced) << t;
}

TEST(Load, ManyCallsTimingOutTogetherEachEndAtTheLimit) {
  const std::size_t calls = 500;
  const auto limit = std::chrono::milliseconds(from_environment("BRINDLE_TIMEOUT_LIMIT_MS", 2000));
  StandInFolder folder("never=1\n");
  Launched launched = launch(folder);
  ASSERT_TRUE(launched.bridge);
  Ledger ledger;
  for (std::size_t i = 0; i < calls; ++i) {
    const std::string id = "quiet-" + std::to_string(i);
    if (limit == kBridgeLimit) {
      bridge_command(*launched.bridge, request(id, "app.info"), ledger.start(id));  // the production default
    } else {
      bridge_command(*launched.bridge, request(id, "app.info"), ledger.start(id), limit);
    }
  }
  ASSERT_TRUE(ledger.wait_in_flight_at_most(0, limit + 5s));
  const auto all = ledger.calls();
  const Tally t = tally(all, limit);
  report("timeouts", t);
  EXPECT_EQ(t.settled, calls) << t;
  EXPECT_EQ(t.not_ready, calls) << t;
  EXPECT_EQ(t.settled_twice, 0u) << t;
  auto earliest = Clock::duration::max();
  auto latest = Clock::duration::min();
  for (const auto& call : all) {
    earliest = std::min(earliest, call.ended - call.started);
    latest = std::max(latest, call.ended - call.started);
  }
  EXPECT_GE(earliest, limit - 500ms);
  EXPECT_LE(latest, limit + 500ms);
  std::printf("[figures] timeouts: limit %lld ms, earliest %lld ms, latest %lld ms\n",
              static_cast<long long>(limit.count()),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(earliest).count()),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(latest).count()));
}

}  // namespace
}  // namespace brindle::reliability
