// The bridge channel over real Windows pipes, with purpose-built runtimes:
// CRLF line ends, many calls in flight, a runtime that exits with calls
// waiting, and one that stops reading its input.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/bridge_command.h"
#include "bridge/launcher.h"
#include "bridge/pipe_io.h"
#include "bridge/request.h"
#include "bridge/runtime_bridge.h"
#include "test_paths.h"

namespace brindle {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A launched purpose-built runtime, with a handle of the test's own on its
// process so that the test can wait for it or end it.
struct Started {
  std::shared_ptr<RuntimeBridge> bridge;
  HANDLE process = nullptr;
  ~Started() {
    if (process != nullptr) {
      TerminateProcess(process, 0);
      CloseHandle(process);
    }
  }
};

Started start(const char* program) {
  Started started;
  auto launched = launch_runtime(test::build_path(program));
  EXPECT_TRUE(launched.has_value()) << program;
  if (!launched) return started;
  DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(launched->process.native()), GetCurrentProcess(),
                  &started.process, 0, FALSE, DUPLICATE_SAME_ACCESS);
  started.bridge = RuntimeBridge::build(std::move(launched));
  EXPECT_NE(started.bridge, nullptr);
  return started;
}

// Outcomes of asynchronous exchanges, collected until all have settled.
class Settled {
 public:
  ExchangeCompletion completion(std::size_t index) {
    return [this, index](ExchangeResult result) {
      std::lock_guard lock(mutex_);
      results_[index].push_back({std::move(result), Clock::now()});
      ++count_;
      changed_.notify_all();
    };
  }
  explicit Settled(std::size_t calls) : results_(calls) {}
  bool wait_all(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return count_ >= results_.size(); });
  }
  struct Entry {
    ExchangeResult result;
    Clock::time_point at;
  };
  // Every call's outcomes; read after wait_all.
  const std::vector<std::vector<Entry>>& results() const { return results_; }

 private:
  std::mutex mutex_;  // guards results_ and count_
  std::condition_variable changed_;
  std::vector<std::vector<Entry>> results_;
  std::size_t count_ = 0;
};

TEST(WindowsBridge, CrlfRepliesReachThePageWithoutTheCarriageReturn) {
  auto started = start(BRINDLE_CRLF_CHILD);
  ASSERT_NE(started.bridge, nullptr);
  struct Case {
    std::string request;
    std::string reply;  // the echo runtime answers with the line it read
  };
  const std::vector<Case> table{
      {R"({"id":"a","op":"app.info","args":{}})", R"({"id":"a","op":"app.info","args":{}})"},
      {"{\n  \"id\": \"b\",\n  \"op\": \"x\"\n}", "{   \"id\": \"b\",   \"op\": \"x\" }"},
      {"{\"id\":\"c\",\r\n\"op\":\"x\"}", "{\"id\":\"c\",\r \"op\":\"x\"}"},
      {"{\"id\":\"\u6d4b\u8bd5\",\"args\":{\"t\":\"\u00e9\"}}", "{\"id\":\"\u6d4b\u8bd5\",\"args\":{\"t\":\"\u00e9\"}}"},
  };
  for (const auto& [request, reply] : table) {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<BridgeOutcome> outcome;
    bridge_command(*started.bridge, request, [&](BridgeOutcome result) {
      std::lock_guard lock(mutex);
      outcome = std::move(result);
      done.notify_all();
    }, 10s);
    std::unique_lock lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, 15s, [&] { return outcome.has_value(); })) << request;
    EXPECT_TRUE(outcome->ok()) << request;
    EXPECT_EQ(outcome->value(), reply);
  }
}

TEST(WindowsBridge, ManyCallsFromSeveralThreadsEachSettleOnceWithTheirOwnReply) {
  auto started = start(BRINDLE_CRLF_CHILD);
  ASSERT_NE(started.bridge, nullptr);
  constexpr std::size_t kThreads = 4, kPerThread = 250;
  Settled settled(kThreads * kPerThread);
  const auto text_of = [](std::size_t index) {
    // Sizes vary so that some lines are gathered into one write and some not.
    return R"({"id":"call-)" + std::to_string(index) + R"(","op":"echo","args":{"pad":")" +
           std::string(index % 7 == 0 ? 70'000 : index % 50, 'x') + "\"}}";
  };
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t i = t * kPerThread; i < (t + 1) * kPerThread; ++i) {
        started.bridge->exchange("call-" + std::to_string(i), text_of(i), 30s, settled.completion(i));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(settled.wait_all(60s));
  for (std::size_t i = 0; i < settled.results().size(); ++i) {
    const auto& outcomes = settled.results()[i];
    ASSERT_EQ(outcomes.size(), 1u) << "call " << i;
    ASSERT_TRUE(outcomes[0].result.ok()) << "call " << i;
    EXPECT_EQ(outcomes[0].result.value(), text_of(i)) << "call " << i;
  }
}

TEST(WindowsBridge, RuntimeThatExitsWithCallsWaiting) {
  auto started = start(BRINDLE_EXITING_CHILD);
  ASSERT_NE(started.bridge, nullptr);
  constexpr auto kLimit = 800ms;
  Settled waiting(3);
  const auto began = Clock::now();
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string id = "w" + std::to_string(i);
    started.bridge->exchange(id, R"({"id":")" + id + R"("})", kLimit, waiting.completion(i));
  }
  ASSERT_EQ(WaitForSingleObject(started.process, 10'000), WAIT_OBJECT_0) << "the runtime should exit";
  ASSERT_TRUE(waiting.wait_all(kLimit + 5s));
  for (const auto& outcomes : waiting.results()) {
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].result.ok());
    EXPECT_LE(outcomes[0].at - began, kLimit + 1s) << "no call waits past its limit";
  }
  EXPECT_EQ(not_ready_reply("w0"), R"({"id":"w0","ok":false,"reasonCode":"RUNTIME_NOT_READY"})");

  // With the runtime gone its input is broken: later calls fail at once, well
  // inside their limit. Wine keeps the input of a child started with
  // CREATE_NO_WINDOW open after the child has exited (its hidden console
  // holds it), so there writes succeed and the call ends at its limit.
  constexpr auto kLaterLimit = 3s;
  const auto later = Clock::now();
  const auto result = started.bridge->exchange_blocking("late", R"({"id":"late"})", kLaterLimit);
  EXPECT_FALSE(result.ok());
  if (test::running_under_wine()) {
    EXPECT_LE(Clock::now() - later, kLaterLimit + 1s);
  } else {
    EXPECT_EQ(result.error(), ExchangeFailure::write_failed);
    EXPECT_LT(Clock::now() - later, 1s);
  }
}

TEST(WindowsBridge, RuntimeThatStopsReadingHoldsNoCallerPastItsLimit) {
  auto started = start(BRINDLE_DEAF_CHILD);
  ASSERT_NE(started.bridge, nullptr);
  // Far more than a pipe holds: the writer blocks on the full pipe for good.
  constexpr std::size_t kCalls = 40;
  constexpr auto kLimit = 600ms;
  const std::string pad(64 * 1024, 'p');
  Settled settled(kCalls);
  const auto began = Clock::now();
  for (std::size_t i = 0; i < kCalls; ++i) {
    const std::string id = "d" + std::to_string(i);
    started.bridge->exchange(id, R"({"id":")" + id + R"(","pad":")" + pad + "\"}", kLimit, settled.completion(i));
  }
  EXPECT_LT(Clock::now() - began, kLimit) << "queuing a call never waits for the pipe";
  ASSERT_TRUE(settled.wait_all(kLimit + 5s));
  for (const auto& outcomes : settled.results()) {
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].result.ok());
    EXPECT_EQ(outcomes[0].result.error(), ExchangeFailure::timed_out);
    EXPECT_LE(outcomes[0].at - began, kLimit + 1s);
  }
  // A call made while the writer is stuck ends at its limit too.
  const auto later = Clock::now();
  const auto result = started.bridge->exchange_blocking("after", R"({"id":"after"})", kLimit);
  EXPECT_EQ(result.error(), ExchangeFailure::timed_out);
  EXPECT_LE(Clock::now() - later, kLimit + 1s);
  EXPECT_GE(Clock::now() - later, kLimit - 50ms);
}

TEST(WindowsBridge, WithoutARuntimeEveryCallGetsTheNotReadyReplyAtOnce) {
  auto bridge = RuntimeBridge::build(launch_runtime(runtime_path(test::fresh_folder(L"brindle no runtime"))));
  ASSERT_NE(bridge, nullptr);
  EXPECT_FALSE(bridge->has_runtime());
  std::optional<BridgeOutcome> outcome;
  const auto began = Clock::now();
  bridge_command(*bridge, R"({"id":"ui-1-2","op":"app.info","args":{}})",
                 [&](BridgeOutcome result) { outcome = std::move(result); });
  ASSERT_TRUE(outcome.has_value()) << "settled before bridge_command returns";
  EXPECT_LT(Clock::now() - began, 1s);
  EXPECT_TRUE(outcome->ok());
  EXPECT_EQ(outcome->value(), R"({"id":"ui-1-2","ok":false,"reasonCode":"RUNTIME_NOT_READY"})");
}

TEST(WindowsBridge, BridgeThreadsCarryTheirNames) {
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  const auto get_description = reinterpret_cast<GetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  if (get_description == nullptr) GTEST_SKIP() << "this system keeps no thread descriptions";
  std::wstring seen;
  std::thread([&] {
    prepare_bridge_thread("bridge-reader");
    PWSTR description = nullptr;
    if (SUCCEEDED(get_description(GetCurrentThread(), &description)) && description != nullptr) {
      seen = description;
      LocalFree(description);
    }
  }).join();
  EXPECT_EQ(seen, L"bridge-reader");
}

}  // namespace
}  // namespace brindle
