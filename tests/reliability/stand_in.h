#pragma once
// The stand-in runtime behind a real bridge, with its settings, and the
// process figures the reliability tests compare before and after a fault.
// The same tests run on Linux and, cross-built, on Windows (under Wine): the
// few process figures they need come from each system's own interface.

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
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

#ifdef _WIN32
using ProcessId = DWORD;
#else
using ProcessId = pid_t;
#endif

// A folder holding the stand-in (a link to it; a copy on Windows, where a
// link needs a privilege) and its settings file; removed when dropped.
class StandInFolder {
 public:
  explicit StandInFolder(const std::string& settings) {
#ifdef _WIN32
    // A folder of its own: process ids are soon reused, and a folder of an
    // earlier run may still be there (a program the stand-in started can
    // hold its file open past the end of that run).
    static std::atomic<unsigned> made{0};
    do {
      path_ = std::filesystem::temp_directory_path() /
              ("brindle-rel-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64()) + "-" +
               std::to_string(made++));
    } while (!std::filesystem::create_directories(path_));
    std::filesystem::copy_file(BRINDLE_STAND_IN, program());
#else
    char pattern[] = "/tmp/brindle-rel-XXXXXX";
    path_ = ::mkdtemp(pattern);
    std::filesystem::create_symlink(BRINDLE_STAND_IN, program());
#endif
    std::ofstream(path_ / "brindle-runtime.settings") << settings;
  }
  ~StandInFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  StandInFolder(const StandInFolder&) = delete;
  StandInFolder& operator=(const StandInFolder&) = delete;
  [[nodiscard]] std::filesystem::path program() const {
#ifdef _WIN32
    return path_ / "brindle-runtime.exe";
#else
    return path_ / "brindle-runtime";
#endif
  }

 private:
  std::filesystem::path path_;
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
#ifdef _WIN32
  const ProcessId pid = GetProcessId(reinterpret_cast<HANDLE>(runtime->process.native()));
#else
  const auto pid = static_cast<pid_t>(runtime->process.native());
#endif
  return {RuntimeBridge::build(std::move(runtime)), pid};
}

// Ends a process at once, as the system's "kill" does (SIGKILL;
// TerminateProcess on Windows). True when it was ended.
inline bool kill_process(ProcessId pid) {
#ifdef _WIN32
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
  if (process == nullptr) return false;
  const bool ended = TerminateProcess(process, 137) != 0;
  CloseHandle(process);
  return ended;
#else
  return ::kill(pid, SIGKILL) == 0;
#endif
}

#ifdef _WIN32
// This process's entries in the system's handle list
// (NtQuerySystemInformation, SystemHandleInformation).
inline std::size_t handles_in_system_list() {
  struct Entry {
    ULONG process_id;
    UCHAR object_type;
    UCHAR flags;
    USHORT handle;
    PVOID object;
    ACCESS_MASK access;
  };
  // The list: a count, then the entries at their alignment.
  constexpr std::size_t kEntriesAt = alignof(Entry) > sizeof(ULONG) ? alignof(Entry) : sizeof(ULONG);
  using Query = LONG(NTAPI*)(int, PVOID, ULONG, PULONG);
  const auto query = reinterpret_cast<Query>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (query == nullptr) return 0;
  constexpr int kSystemHandleInformation = 16;
  constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
  std::vector<unsigned char> buffer(1 << 20);
  for (;;) {
    ULONG needed = 0;
    const LONG status = query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
    if (status == kInfoLengthMismatch) {
      buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed + 4096));
      continue;
    }
    if (status < 0) return 0;
    break;
  }
  ULONG entries = 0;
  std::memcpy(&entries, buffer.data(), sizeof entries);
  entries = static_cast<ULONG>(std::min<std::size_t>(entries, (buffer.size() - kEntriesAt) / sizeof(Entry)));
  const DWORD self = GetCurrentProcessId();
  std::size_t count = 0;
  for (ULONG i = 0; i < entries; ++i) {
    Entry entry;
    std::memcpy(&entry, buffer.data() + kEntriesAt + i * sizeof(Entry), sizeof entry);
    count += entry.process_id == self ? 1 : 0;
  }
  return count;
}
#endif

// Open descriptors of this process (its open handles on Windows).
inline std::size_t open_descriptors() {
#ifdef _WIN32
  DWORD count = 0;
  // Wine answers GetProcessHandleCount with 0 (a real process always holds
  // handles); its list of the system's handles is exact.
  if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0) return count;
  return handles_in_system_list();
#else
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count - 1;  // the listing's own
#endif
}

// How far the count of open handles may stand above the level after a first
// round without a leak. Linux: none. Windows (under Wine): the C runtime's
// and the system's synchronisation objects (events, semaphores) made on
// first use are kept in a pool whose size wanders by a few between runs
// (seen: 17-18 after a first round, 19-23 after each later one); a leak of
// even one handle per case passes that by the end of the cases.
#ifdef _WIN32
inline constexpr std::size_t kHandleSlack = 8;
#else
inline constexpr std::size_t kHandleSlack = 0;
#endif

// Resident memory of this process, in bytes (the working set on Windows).
inline std::size_t resident_bytes() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return counters.WorkingSetSize;
#else
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0;
  std::size_t resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
#endif
}

// The state letter of a process ('Z' for a zombie), or nothing once it is
// gone (reaped). On Windows 'R' while it runs and 'Z' when it has ended but
// a handle still holds its process object (the shell has not released it);
// nothing once the last handle is closed.
inline std::optional<char> process_state(ProcessId pid) {
#ifdef _WIN32
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return std::nullopt;
  DWORD code = 0;
  const bool running = GetExitCodeProcess(process, &code) != 0 && code == STILL_ACTIVE;
  CloseHandle(process);
  return running ? 'R' : 'Z';
#else
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return std::nullopt;
  return line[close + 2];
#endif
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
