#pragma once
// Shared pieces of the bridge tests: the test runtime's path, a launched
// bridge, and a collector that records how often and how each call settled.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge_command.h"
#include "bridge/launcher.h"
#include "bridge/runtime_bridge.h"

namespace brindle::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline std::filesystem::path test_runtime() { return BRINDLE_TEST_RUNTIME; }

inline std::shared_ptr<RuntimeBridge> launch_test_bridge(const std::filesystem::path& program = test_runtime()) {
  auto launched = launch_runtime(program);
  EXPECT_TRUE(launched.has_value()) << program;
  return RuntimeBridge::build(std::move(launched));
}

// Outcomes of many calls, by slot, with a count of completions per slot.
class Settlements {
 public:
  explicit Settlements(std::size_t calls) : outcomes_(calls), counts_(calls, 0), times_(calls) {}

  BridgeCompletion completion(std::size_t slot) {
    return [this, slot](BridgeOutcome outcome) {
      std::lock_guard lock(mutex_);
      outcomes_[slot] = std::move(outcome);
      times_[slot] = Clock::now();
      if (counts_[slot]++ == 0) ++settled_;
      changed_.notify_all();
    };
  }

  // Waits until every slot has settled at least once (or `limit` passed).
  bool wait_all(std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return settled_ == counts_.size(); });
  }

  // The slot's last outcome; a failure "unsettled" before it settles.
  BridgeOutcome outcome(std::size_t slot) {
    std::lock_guard lock(mutex_);
    return outcomes_[slot].value_or(BridgeOutcome(Failure{std::string("unsettled")}));
  }
  int count(std::size_t slot) {
    std::lock_guard lock(mutex_);
    return counts_[slot];
  }
  Clock::time_point time(std::size_t slot) {
    std::lock_guard lock(mutex_);
    return times_[slot];
  }

 private:
  std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  std::vector<std::optional<BridgeOutcome>> outcomes_;  // nothing until settled
  std::vector<int> counts_;
  std::vector<Clock::time_point> times_;
  std::size_t settled_ = 0;
};

// One `bridge` call, waited for.
inline BridgeOutcome call(RuntimeBridge& bridge, std::string request, std::chrono::milliseconds limit = 5s) {
  Settlements one(1);
  bridge_command(bridge, std::move(request), one.completion(0), limit);
  EXPECT_TRUE(one.wait_all(limit + 5s));
  return one.outcome(0);
}

}  // namespace brindle::testing
