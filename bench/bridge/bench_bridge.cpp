// Bridge benchmarks against the stand-in runtime in echo mode. Each figure is
// printed with a baseline measured in the same run:
//   round trip   one small call through RuntimeBridge vs. a child like it
//                driven by a plain write/read loop (no JSON, no threads):
//                until the completion runs, until a caller waiting on a
//                condition variable wakes, and through the bridge's own
//                blocking call until its caller wakes;
//   throughput   calls per second with 1, 16, 256 and 1000 calls in flight;
//   long lines   one reply line of 1, 16 and 100 MiB vs. the plain loop,
//                which assembles each line in a new string (as anything that
//                hands the text on must), and, for scale, in a reused one;
//                the allocator keeps freed memory below 32 MiB for reuse, so
//                that both sides' new strings up to 16 MiB come from memory
//                already touched instead of from page faults whose number
//                depends on the allocator's history (100 MiB always maps
//                fresh memory, for both);
//   threads      threads of this process with 10,000 calls in flight vs. one;
//   memory       resident memory after a burst of large requests (and their
//                echoed replies) from four long-lived threads, as the host's
//                workers send them, vs. before the burst.
// Usage: brindle_bench_bridge [path to brindle-runtime [memory | long-lines | round]]
// (that section only)

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "bridge/bridge_command.h"
#include "bridge/launcher.h"
#include "bridge/runtime_bridge.h"

namespace {

using namespace brindle;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A folder holding runtime/brindle-runtime (a link to the stand-in) and its
// settings file.
struct RuntimeFolder {
  std::filesystem::path path;
  RuntimeFolder(const std::filesystem::path& stand_in, const std::string& settings) {
    std::string pattern = (std::filesystem::temp_directory_path() / "brindle-bench-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
    std::filesystem::create_directory(path / "runtime");
    std::filesystem::create_symlink(stand_in, runtime_path(path));
    std::ofstream(path / "runtime" / "brindle-runtime.settings") << settings;
  }
  ~RuntimeFolder() { std::filesystem::remove_all(path); }
  [[nodiscard]] std::filesystem::path program() const { return runtime_path(path); }
};

// The plain loop: the runtime's pipes driven directly.
struct PlainLoop {
  LaunchedRuntime runtime;
  std::vector<char> chunk = std::vector<char>(1 << 16);

  void send(const std::string& line) {
    std::size_t done = 0;
    while (done < line.size()) {
      const ssize_t put = ::write(static_cast<int>(runtime.input.native()), line.data() + done, line.size() - done);
      if (put <= 0) std::abort();
      done += static_cast<std::size_t>(put);
    }
  }
  // Reads one reply line into `line` (without its line feed).
  void receive(std::string& line) {
    line.clear();
    for (;;) {
      const ssize_t got = ::read(static_cast<int>(runtime.output.native()), chunk.data(), chunk.size());
      if (got <= 0) std::abort();
      const char* feed = static_cast<const char*>(std::memchr(chunk.data(), '\n', static_cast<std::size_t>(got)));
      if (feed != nullptr) {
        line.append(chunk.data(), static_cast<std::size_t>(feed - chunk.data()));
        return;  // one call at a time: nothing follows the line feed
      }
      line.append(chunk.data(), static_cast<std::size_t>(got));
    }
  }
};

// Waits for one completion.
struct OneShot {
  std::mutex mutex;  // guards `done`
  std::condition_variable ready;
  bool done = false;
  Clock::time_point settled_at;
  std::size_t size = 0;

  BridgeCompletion completion() {
    return [this](BridgeOutcome outcome) {
      const auto now = Clock::now();
      {
        std::lock_guard lock(mutex);
        settled_at = now;
        size = outcome.ok() ? outcome.value().size() : outcome.error().size();
        done = true;
      }
      ready.notify_one();
    };
  }
  void wait() {
    std::unique_lock lock(mutex);
    ready.wait(lock, [&] { return done; });
    done = false;
  }
};

// Calls allowed in flight; taken by the sender, given back by completions.
class Slots {
 public:
  explicit Slots(std::ptrdiff_t count) : free_(count) {}
  void take() {
    std::unique_lock lock(mutex_);
    waiting_ = true;
    freed_.wait(lock, [&] { return free_ > 0; });
    waiting_ = false;
    --free_;
  }
  void give_back() {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      ++free_;
      wake = waiting_;
    }
    if (wake) freed_.notify_one();
  }

 private:
  std::mutex mutex_;  // guards free_ and waiting_
  std::condition_variable freed_;
  std::ptrdiff_t free_;
  bool waiting_ = false;
};

std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

const std::string kSmall = R"({"id":"bench","op":"bench.echo","args":{"n":1}})";

void round_trip(const RuntimeFolder& echo) {
  // Each sitting has children of its own: how the scheduler places a
  // child and its caller moves the plain loop's time between sittings
  // (here 18 or 23 us), so one sitting alone can mislead.
  constexpr int kSittings = 5;
  constexpr int kWarm = 2000;
  constexpr int kBlocks = 6;
  constexpr int kBlock = 2000;
  std::vector<double> floor;
  std::vector<double> settled;
  std::vector<double> woken;
  std::vector<double> blocking;
  std::vector<double> settled_ratios;
  std::vector<double> woken_ratios;
  std::vector<double> blocking_ratios;
  for (int sitting = 0; sitting < kSittings; ++sitting) {
    PlainLoop plain{*launch_runtime(echo.program())};
    auto bridge = RuntimeBridge::build(launch_runtime(echo.program()));
    std::string line;
    const std::string framed = kSmall + "\n";
    OneShot shot;
    std::vector<double> sitting_floor;
    std::vector<double> sitting_settled;
    std::vector<double> sitting_woken;
    std::vector<double> sitting_blocking;
    // The plain loop, calls through the bridge with a completion, and the
    // bridge's own blocking call (its caller waits for its reply itself), in
    // blocks taken in turn, so that all three meet the same conditions.
    const auto plain_block = [&](int calls, bool counted) {
      for (int i = 0; i < calls; ++i) {
        const auto start = Clock::now();
        plain.send(framed);
        plain.receive(line);
        if (counted) sitting_floor.push_back(micros(Clock::now() - start));
      }
    };
    const auto completion_block = [&](int calls, bool counted) {
      for (int i = 0; i < calls; ++i) {
        const auto start = Clock::now();
        bridge_command(*bridge, kSmall, shot.completion(), 5s);
        shot.wait();
        if (counted) {
          sitting_settled.push_back(micros(shot.settled_at - start));
          sitting_woken.push_back(micros(Clock::now() - start));
        }
      }
    };
    const auto blocking_block = [&](int calls, bool counted) {
      for (int i = 0; i < calls; ++i) {
        const auto start = Clock::now();
        const ExchangeResult result = bridge->exchange_blocking("bench", kSmall, 5s);
        if (!result.ok()) std::abort();
        if (counted) sitting_blocking.push_back(micros(Clock::now() - start));
      }
    };
    plain_block(kWarm, false);
    completion_block(kWarm, false);
    blocking_block(kWarm, false);
    for (int b = 0; b < kBlocks; ++b) {
      switch (b % 3) {
        case 0: plain_block(kBlock, true); completion_block(kBlock, true); blocking_block(kBlock, true); break;
        case 1: completion_block(kBlock, true); blocking_block(kBlock, true); plain_block(kBlock, true); break;
        default: blocking_block(kBlock, true); plain_block(kBlock, true); completion_block(kBlock, true); break;
      }
    }
    const double base = median(sitting_floor);
    settled_ratios.push_back(median(sitting_settled) / base);
    woken_ratios.push_back(median(sitting_woken) / base);
    blocking_ratios.push_back(median(sitting_blocking) / base);
    floor.insert(floor.end(), sitting_floor.begin(), sitting_floor.end());
    settled.insert(settled.end(), sitting_settled.begin(), sitting_settled.end());
    woken.insert(woken.end(), sitting_woken.begin(), sitting_woken.end());
    blocking.insert(blocking.end(), sitting_blocking.begin(), sitting_blocking.end());
  }
  const auto row = [](const char* label, const std::vector<double>& times, const std::vector<double>& ratios,
                      double goal) {
    const double ratio = median(ratios);
    std::printf("  %-42s %8.1f us   ratio %.2f (", label, median(times), ratio);
    for (std::size_t i = 0; i < ratios.size(); ++i) std::printf("%s%.2f", i == 0 ? "" : " ", ratios[i]);
    std::printf(")");
    if (goal > 0) std::printf(" (goal <= %.2f: %s)", goal, ratio <= goal ? "met" : "not met");
    std::printf("\n");
  };
  std::printf("round trip, small call (medians of all %d calls of each kind; ratios: median of %d sittings'\n"
              "own, each with new children and blocks of %d taken in turn)\n",
              kSittings * kBlocks * kBlock, kSittings, kBlock);
  std::printf("  %-42s %8.1f us\n", "plain write/read loop", median(floor));
  row("bridge, until completion runs", settled, settled_ratios, 1.30);
  row("bridge, until a condition variable wakes", woken, woken_ratios, 0);
  row("bridge, blocking call, until the caller wakes", blocking, blocking_ratios, 1.30);
}

void throughput(const RuntimeFolder& echo) {
  auto bridge = RuntimeBridge::build(launch_runtime(echo.program()));
  std::printf("throughput, small calls\n");
  for (const std::ptrdiff_t in_flight : {1, 16, 256, 1000}) {
    const int calls = in_flight == 1 ? 30000 : 300000;
    Slots slots(in_flight);
    std::atomic<int> settled{0};
    std::mutex mutex;  // guards nothing but the wait for the last completion
    std::condition_variable all_done;
    std::vector<std::string> requests;
    for (int i = 0; i < 1000; ++i) {
      requests.push_back(R"({"id":"t)" + std::to_string(i) + R"(","op":"bench.echo","args":{"n":1}})");
    }
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) {
      slots.take();
      // Ids repeat only after 1000 calls, when their earlier uses have settled.
      bridge_command(*bridge, requests[static_cast<std::size_t>(i % 1000)],
                     [&](BridgeOutcome) {
                       slots.give_back();
                       if (settled.fetch_add(1) + 1 == calls) {
                         std::lock_guard lock(mutex);
                         all_done.notify_one();
                       }
                     },
                     10s);
    }
    {
      std::unique_lock lock(mutex);
      all_done.wait(lock, [&] { return settled.load() == calls; });
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("  %5td in flight   %9.0f calls/s%s\n", in_flight, calls / seconds,
                in_flight == 1000 ? "   (goal >= 150000)" : "");
  }
}

void long_lines(const RuntimeFolder& echo) {
  // A fixed threshold (no dynamic one) and no trimming: see the header.
  (void)::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  (void)::mallopt(M_TRIM_THRESHOLD, 512 << 20);
  std::printf("one long reply line (medians of times and of each round's ratio; each round's three measures in\n"
              "turn, after a round not counted)\n");
  PlainLoop plain{*launch_runtime(echo.program())};
  auto bridge = RuntimeBridge::build(launch_runtime(echo.program()));
  std::string line;
  for (const std::size_t mib : {std::size_t{1}, std::size_t{16}, std::size_t{100}}) {
    const int rounds = mib == 100 ? 5 : mib == 16 ? 31 : 25;
    const std::string request =
        R"({"id":"blob","op":"sim.blob","args":{"bytes":)" + std::to_string(mib << 20) + "}}";
    std::vector<double> floor;
    std::vector<double> reused;
    std::vector<double> relayed;
    for (int i = -1; i < rounds; ++i) {
      const auto plain_new = [&] {
        const auto start = Clock::now();
        plain.send(request + "\n");
        std::string fresh;
        plain.receive(fresh);
        if (i >= 0) floor.push_back(micros(Clock::now() - start));
      };
      const auto plain_reused = [&] {
        const auto start = Clock::now();
        plain.send(request + "\n");
        plain.receive(line);
        if (i >= 0) reused.push_back(micros(Clock::now() - start));
      };
      const auto through_bridge = [&] {
        OneShot shot;
        const auto start = Clock::now();
        bridge_command(*bridge, request, shot.completion(), 60s);
        shot.wait();
        if (i >= 0) relayed.push_back(micros(Clock::now() - start));
        if (shot.size != mib << 20) std::printf("  size mismatch: %zu vs %zu\n", shot.size, mib << 20);
      };
      // Each takes the first place in turn, so that none always follows
      // the same one.
      switch ((i + 3) % 3) {
        case 0: plain_new(); plain_reused(); through_bridge(); break;
        case 1: plain_reused(); through_bridge(); plain_new(); break;
        default: through_bridge(); plain_new(); plain_reused(); break;
      }
    }
    // Ratios within each round, whose three measures lie close together in
    // time, then their median: a slow spell of the machine moves both sides.
    const auto paired = [&](const std::vector<double>& base) {
      std::vector<double> ratios;
      for (std::size_t r = 0; r < relayed.size(); ++r) ratios.push_back(relayed[r] / base[r]);
      return median(ratios);
    };
    const double ratio = paired(floor);
    // Goals against the new string: a long line costs little more than the
    // read that any relay of it needs, and a very long one less, since the
    // plain loop's string grows by doubling.
    const double goal = mib == 16 ? 1.30 : mib == 100 ? 0.80 : 0.0;
    char verdict[48] = "";
    if (goal > 0) std::snprintf(verdict, sizeof verdict, " (goal <= %.2f: %s)", goal, ratio <= goal ? "met" : "MISSED");
    std::printf("  %3zu MiB   plain, new string %8.1f ms   bridge %8.1f ms   ratio %.2f%s\n", mib,
                median(floor) / 1000, median(relayed) / 1000, ratio, verdict);
    std::printf("            plain, reused string %8.1f ms   ratio %.2f\n", median(reused) / 1000, paired(reused));
  }
}

void threads(const std::filesystem::path& stand_in) {
  RuntimeFolder never(stand_in, "mode=echo\nnever=1\n");
  const std::size_t before = thread_count();
  auto bridge = RuntimeBridge::build(launch_runtime(never.program()));
  std::atomic<int> settled{0};
  const auto send = [&](int count) {
    for (int i = 0; i < count; ++i) {
      bridge_command(*bridge, R"({"id":"w)" + std::to_string(i) + R"(","op":"bench.echo","args":{}})",
                     [&](BridgeOutcome) { ++settled; }, 1s);
    }
  };
  send(1);
  const std::size_t with_one = thread_count();
  std::this_thread::sleep_for(1200ms);
  send(10000);
  const std::size_t with_many = thread_count();
  std::printf("threads of this process\n");
  std::printf("  before the bridge %zu, with 1 call in flight %zu, with 10000 in flight %zu (goal: equal)\n",
              before, with_one, with_many);
  while (settled.load() < 10001) std::this_thread::sleep_for(50ms);
}

// Resident memory of this process in KiB.
std::size_t resident_kib() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0;
  std::size_t resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) / 1024;
}

void memory_after_burst(const RuntimeFolder& echo) {
  constexpr int kThreads = 4;
  constexpr int kEach = 4;
  constexpr std::size_t kRequestSize = std::size_t{32} << 20;
  auto bridge = RuntimeBridge::build(launch_runtime(echo.program()));
  OneShot warm;
  bridge_command(*bridge, R"({"id":"warm","op":"bench.echo","args":{}})", warm.completion(), 60s);
  warm.wait();
  const std::size_t before = resident_kib();

  std::atomic<int> settled{0};
  std::atomic<int> echoed{0};
  std::mutex mutex;  // guards `measured`
  std::condition_variable done;
  bool measured = false;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string request = R"({"id":"m)" + std::to_string(t) + "-" + std::to_string(i) +
                              R"(","op":"bench.echo","args":{"pad":")";
        request.append(kRequestSize, 'x').append("\"}}");
        bridge_command(*bridge, std::move(request), [&](BridgeOutcome outcome) {
          const std::string& text = outcome.ok() ? outcome.value() : outcome.error();
          if (text.size() > kRequestSize) ++echoed;
          else std::fprintf(stderr, "%.120s\n", text.c_str());
          ++settled;
        }, 60s);
      }
      // The senders live on, as the host's workers do, until the figure is taken.
      std::unique_lock lock(mutex);
      done.wait(lock, [&] { return measured; });
    });
  }
  std::size_t peak = before;
  while (settled.load() < kThreads * kEach) {
    peak = std::max(peak, resident_kib());
    std::this_thread::sleep_for(5ms);
  }
  // One small call after the burst, as the console's next poll would be.
  OneShot after_call;
  bridge_command(*bridge, R"({"id":"after","op":"bench.echo","args":{}})", after_call.completion(), 60s);
  after_call.wait();
  std::this_thread::sleep_for(200ms);
  const std::size_t after = resident_kib();
  {
    std::lock_guard lock(mutex);
    measured = true;
  }
  done.notify_all();
  for (auto& sender : senders) sender.join();
  std::printf("resident memory, %d requests of %zu MiB from %d threads, %d echoed back\n", kThreads * kEach,
              kRequestSize >> 20, kThreads, echoed.load());
  std::printf("  before %6zu MiB   peak %6zu MiB   after %6zu MiB   after/before %.2f (goal <= 1.25)\n",
              before / 1024, peak / 1024, after / 1024, static_cast<double>(after) / static_cast<double>(before));
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path stand_in = std::filesystem::absolute(argc > 1 ? argv[1] : BRINDLE_STAND_IN_RUNTIME);
  if (argc > 2 && std::string_view(argv[2]) == "memory") {
    memory_after_burst(RuntimeFolder(stand_in, "mode=echo\n"));
    return 0;
  }
  if (argc > 2 && std::string_view(argv[2]) == "long-lines") {
    long_lines(RuntimeFolder(stand_in, "mode=echo\n"));
    return 0;
  }
  if (argc > 2 && std::string_view(argv[2]) == "round") {
    round_trip(RuntimeFolder(stand_in, "mode=echo\n"));
    return 0;
  }
  // Threads first, while no other bridge of this run has threads ending.
  threads(stand_in);
  RuntimeFolder echo(stand_in, "mode=echo\n");
  round_trip(echo);
  throughput(echo);
  long_lines(echo);
  memory_after_burst(echo);
  return 0;
}
