// Faults of the runtime under a real bridge and the stand-in: every call
// settles exactly once, with its own reply or the not-ready reply, never
// later than its limit plus one second; afterwards the process's descriptors
// and memory are back at their level and the runtime is no zombie.

#include "stand_in.h"

namespace brindle::reliability {
namespace {

constexpr auto kLimit = 1500ms;

struct FaultCase {
  const char* name;
  std::string settings;
  std::string fault_op;  // sent between the two halves of the ordinary calls
  std::string fault_args;
  bool kill_runtime;     // the runtime killed (SIGKILL, TerminateProcess) instead of a control op
  bool runtime_ends;     // the runtime is gone after the fault
  bool others_answered;  // every ordinary call gets its reply
  bool fault_answered;   // the fault's own call gets its reply
  bool pad_requests;     // ordinary requests of 64 KiB, to fill a pipe
  std::chrono::milliseconds limit;  // of every call of the case
};

std::string pad(bool on) { return on ? "{\"pad\":\"" + std::string(64 << 10, 'p') + "\"}" : "{}"; }

TEST(Faults, EveryCallSettlesOnceInTimeAndTheShellRecovers) {
  const std::string echo = "mode=echo\n";
  const std::string late = "{\"ms\":" + std::to_string((kLimit + 700ms).count()) + "}";
  const FaultCase cases[] = {
      {"crash with calls waiting", echo, "sim.crash", "{}", false, true, false, false, false, kLimit},
      {"killed with calls waiting", echo, "", "", true, true, false, false, false, kLimit},
      {"stops reading 3 s while calls keep coming", echo, "sim.stopReading", "{\"ms\":3000}", false, false, false, true, true, kLimit},
      {"1 MiB on standard error", echo + "stderr_bytes=1048576\n", "sim.garbage", "{}", false, false, true, true, false, kLimit},
      {"reply line of 256 MiB", echo, "sim.blob", "{\"bytes\":268435456}", false, false, true, true, false, 60s},
      {"answers twice", echo, "sim.twice", "{}", false, false, true, true, false, kLimit},
      {"answers late", echo, "sim.late", late, false, false, true, false, false, kLimit},
      {"answers with an unknown id", echo, "sim.unknownId", "{}", false, false, true, false, false, kLimit},
      {"never answers", "never=1\n", "app.info", "{}", false, false, false, false, false, kLimit},
      {"reply not UTF-8", echo, "sim.nonUtf8", "{}", false, false, true, false, false, kLimit},
      {"log line in the system's code page", echo, "sim.codePage", "{}", false, false, true, true, false, kLimit},
      {"writes zero bytes", echo, "sim.emptyWrite", "{}", false, false, true, true, false, kLimit},
      {"exits while a child of its own holds its pipes", echo, "sim.orphan", "{\"ms\":10000}", false, true, false, false,
       false, kLimit},
  };
  // The levels to come back to are taken after a first round of the first
  // case: what the system sets up once per process on first use (Windows:
  // the thread pool that waits for the runtime's end, among others) is not
  // a leak, and growth from case to case is.
  std::size_t descriptors = 0;
  std::size_t memory = 0;
  for (std::size_t round = 0; round <= std::size(cases); ++round) {
    const FaultCase& c = cases[round == 0 ? 0 : round - 1];
    if (round == 1) {
      descriptors = open_descriptors();
      memory = resident_bytes();
    }
    SCOPED_TRACE(std::string(c.name) + (round == 0 ? " (first round)" : ""));
    ProcessId pid = 0;
    Ledger ledger;
    std::size_t fault_slot = 0;
    {
      StandInFolder folder(c.settings);
      Launched launched = launch(folder);
      ASSERT_TRUE(launched.bridge);
      pid = launched.pid;
      RuntimeBridge& bridge = *launched.bridge;
      // Calls that wait across the fault, then the fault, then calls that
      // come while it lasts.
      for (int i = 0; i < 40; ++i) {
        const std::string id = "before-" + std::to_string(i);
        bridge_command(bridge, request(id, i % 4 == 0 ? "sim.late" : "app.info", i % 4 == 0 ? "{\"ms\":300}" : pad(c.pad_requests)),
                       ledger.start(id), c.limit);
      }
      if (c.kill_runtime) {
        std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(kill_process(pid));
      } else {
        bridge_command(bridge, request("fault", c.fault_op, c.fault_args), ledger.start("fault", &fault_slot), c.limit);
      }
      for (int i = 0; i < 200; ++i) {
        const std::string id = "during-" + std::to_string(i);
        bridge_command(bridge, request(id, "app.info", pad(c.pad_requests)), ledger.start(id), c.limit);
        if (i % 20 == 0) std::this_thread::sleep_for(10ms);
      }
      ASSERT_TRUE(ledger.wait_in_flight_at_most(0, c.limit + 5s));

      const auto calls = ledger.calls();
      const Tally t = tally(calls, c.limit);
      EXPECT_EQ(t.settled, t.started) << t;
      EXPECT_EQ(t.settled_twice, 0u) << t;
      EXPECT_EQ(t.foreign + t.refused, 0u) << t;
      EXPECT_EQ(t.over_limit, 0u) << t;
      EXPECT_EQ(t.delivered + t.not_ready, t.started) << t;
      if (c.others_answered) {
        EXPECT_EQ(t.delivered, t.started - (c.fault_answered ? 0 : 1)) << t;
      }
      if (!c.kill_runtime) {
        const auto& fault = calls[fault_slot];
        EXPECT_EQ(fault.text != not_ready_reply("fault"), c.fault_answered) << fault.text.substr(0, 200);
        if (c.fault_op == "sim.blob") {
          EXPECT_EQ(fault.size, std::size_t{256} << 20);
        }
      }
      if (c.runtime_ends) {
        // The runtime is reaped while the shell runs on: no zombie.
        EXPECT_TRUE(eventually([&] { return !process_state(pid).has_value(); }, 3s))
            << "runtime left in state " << process_state(pid).value_or('?');
        // Later calls end at once.
        const auto begun = Clock::now();
        Ledger later;
        bridge_command(bridge, request("after", "app.info"), later.start("after"), c.limit);
        ASSERT_TRUE(later.wait_in_flight_at_most(0, c.limit + 2s));
        EXPECT_LT(Clock::now() - begun, 500ms);
      }
    }
    // With the bridge dropped, the runtime ends at the end of its input; its
    // pipes and the memory of the fault are given back.
    if (round == 0) {
      EXPECT_TRUE(eventually([&] { return !process_state(pid).has_value(); }, 6s));
      continue;
    }
    EXPECT_TRUE(eventually([&] { return open_descriptors() <= descriptors + kHandleSlack; }, 6s))
        << open_descriptors() << " descriptors open, " << descriptors << " before";
    EXPECT_TRUE(eventually([&] { return resident_bytes() < memory + (64u << 20); }, 3s))
        << (resident_bytes() >> 20) << " MiB resident, " << (memory >> 20) << " MiB before";
    EXPECT_TRUE(eventually([&] { return !process_state(pid).has_value(); }, 6s))
        << "runtime left in state " << process_state(pid).value_or('?');
  }
}

}  // namespace
}  // namespace brindle::reliability
