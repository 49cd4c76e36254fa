#pragma once
// The stand-in runtime behind a real bridge, with its settings, and the
// process figures the reliability tests compare before and after a fault.
// The same tests run on Linux and, cross-built, on Windows (under Wine): the
// few process figures they need come from each system's own interface.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/bridge_command.h"
#include "bridge/launcher.h"
#include "bridge/request.h"
#include "bridge/runtime_bridge.h"

namespace brindle::reliability {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A process id: a pid_t on POSIX, a DWORD on Windows.
using ProcessId = std::int64_t;

// The system's half, one file per platform (stand_in_posix.cpp,
// stand_in_windows.cpp), picked by CMake.

// A new empty folder of this run's own under the system's temporary folder.
std::filesystem::path make_scratch_folder();
// Puts the stand-in (BRINDLE_STAND_IN) into `folder`: a link to it, or a
// copy on Windows, where a link needs a privilege. Its path there.
std::filesystem::path place_stand_in(const std::filesystem::path& folder);
// The process id of a launched child, from ChildProcess::native().
ProcessId process_id(std::intptr_t native_process);
// Ends a process at once, as the system's "kill" does (SIGKILL;
// TerminateProcess on Windows). True when it was ended.
bool kill_process(ProcessId pid);
// Open descriptors of this process (its open handles on Windows).
std::size_t open_descriptors();
// Resident memory of this process, in bytes (the working set on Windows).
std::size_t resident_bytes();
// The state letter of a process ('Z' for a zombie), or nothing once it is
// gone (reaped). On Windows 'R' while it runs and 'Z' when it has ended but
// a handle still holds its process object (the shell has not released it);
// nothing once the last handle is closed.
std::optional<char> process_state(ProcessId pid);
// How far the count of open handles may stand above the level after a first
// round without a leak (see the platform files).
extern const std::size_t kHandleSlack;

// A folder holding the stand-in and its settings file; removed when dropped.
class StandInFolder {
 public:
  explicit StandInFolder(const std::string& settings)
      : path_(make_scratch_folder()), program_(place_stand_in(path_)) {
    std::ofstream(path_ / "brindle-runtime.settings") << settings;
  }
  ~StandInFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  StandInFolder(const StandInFolder&) = delete;
  StandInFolder& operator=(const StandInFolder&) = delete;
  [[nodiscard]] std::filesystem::path program() const { return program_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path program_;
};

// A bridge to a freshly launched stand-in, and that stand-in's process id.
struct Launched {
  std::shared_ptr<RuntimeBridge> bridge;
  ProcessId pid = 0;
};

inline Launched launch(const StandInFolder& folder) {
  auto runtime = launch_runtime(folder.program());
  EXPECT_TRUE(runtime.has_value());
  if (!runtime) return {};
  const ProcessId pid = process_id(runtime->process.native());
  return {RuntimeBridge::build(std::move(runtime)), pid};
}

// Polls `condition` until it holds or `limit` passes; its last value.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() >= end) return condition();
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// How each call of a run settled: the count of completions, the outcome and
// its time, by slot. Slots are added as calls start.
class Ledger {
 public:
  // A new slot for a call that starts now; the completion to hand over.
  BridgeCompletion start(std::string id, std::size_t* slot_out = nullptr) {
    std::size_t slot;
    {
      std::lock_guard lock(mutex_);
      slot = calls_.size();
      Call call;
      call.id = std::move(id);
      call.started = Clock::now();
      calls_.push_back(std::move(call));
      ++in_flight_;
    }
    if (slot_out != nullptr) *slot_out = slot;
    return [this, slot](BridgeOutcome outcome) {
      std::lock_guard lock(mutex_);
      Call& call = calls_[slot];
      if (call.completions++ == 0) {
        call.ended = Clock::now();
        call.ok = outcome.ok();
        std::string text = call.ok ? std::move(outcome).value() : std::move(outcome).error();
        call.size = text.size();
        // Long replies are measured, not kept.
        call.id_matches = call.ok && call.size > 4096 && text.starts_with("{\"id\":\"" + call.id + "\"");
        call.text = call.size <= 4096 ? std::move(text) : text.substr(0, 4096);
        --in_flight_;
      }
      changed_.notify_all();
    };
  }

  // Waits until at most `calls` are in flight.
  bool wait_in_flight_at_most(std::size_t calls, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return in_flight_ <= calls; });
  }

  struct Call {
    std::string id;
    Clock::time_point started;
    Clock::time_point ended{};
    int completions = 0;
    bool ok = false;
    std::size_t size = 0;
    std::string text;
    bool id_matches = false;  // for replies too long to keep
  };

  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  std::vector<Call> calls_;
  std::size_t in_flight_ = 0;
};

// What became of the calls of a run.
struct Tally {
  std::size_t started = 0;
  std::size_t settled = 0;        // at least once
  std::size_t settled_twice = 0;  // more than once: always a fault
  std::size_t delivered = 0;      // the runtime's reply for that call's id
  std::size_t not_ready = 0;      // the shell's own not-ready reply
  std::size_t refused = 0;        // BRIDGE_ARGS_INVALID
  std::size_t foreign = 0;        // anything else: always a fault
  std::size_t over_limit = 0;     // settled later than limit + 1 s: always a fault
  Clock::duration longest{};
  std::string slowest;  // the id of the call that took longest
};

inline Tally tally(const std::vector<Ledger::Call>& calls, std::chrono::milliseconds limit) {
  Tally t;
  for (const auto& call : calls) {
    ++t.started;
    if (call.completions == 0) continue;
    ++t.settled;
    if (call.completions > 1) ++t.settled_twice;
    const auto took = call.ended - call.started;
    if (took > t.longest) {
      t.longest = took;
      t.slowest = call.id;
    }
    if (took > limit + 1s) ++t.over_limit;
    if (!call.ok) {
      (call.text == "BRIDGE_ARGS_INVALID" ? t.refused : t.foreign) += 1;
    } else if (call.text == not_ready_reply(call.id)) {
      ++t.not_ready;
    } else if (call.id_matches || (call.size <= 4096 && find_id(call.text) == call.id)) {
      ++t.delivered;
    } else {
      ++t.foreign;
    }
  }
  return t;
}

inline std::ostream& operator<<(std::ostream& out, const Tally& t) {
  return out << "started " << t.started << ", settled " << t.settled << ", twice " << t.settled_twice
             << ", delivered " << t.delivered << ", not ready " << t.not_ready << ", refused " << t.refused
             << ", foreign " << t.foreign << ", over limit " << t.over_limit << ", longest "
             << std::chrono::duration_cast<std::chrono::milliseconds>(t.longest).count() << " ms (" << t.slowest << ")";
}

// A request of the stand-in's echo mode, or of one of its control ops.
inline std::string request(const std::string& id, std::string_view op, std::string_view args = "{}") {
  return "{\"id\":\"" + id + "\",\"op\":\"" + std::string(op) + "\",\"args\":" + std::string(args) + "}";
}

// A long number from the environment, or `fallback`.
inline long from_environment(const char* name, long fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtol(value, nullptr, 10) : fallback;
}

}  // namespace brindle::reliability
