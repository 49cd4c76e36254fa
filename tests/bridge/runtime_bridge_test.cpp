#include <gtest/gtest.h>
#include <simdjson.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "bridge/request.h"
#include "bridge_test_support.h"

namespace brindle::testing {
namespace {

std::string not_ready(std::string_view id) { return not_ready_reply(id); }

std::string request(std::string_view id, std::string_view op, std::string_view extra = "") {
  return "{\"id\":\"" + std::string(id) + "\",\"op\":\"" + std::string(op) + "\"" + std::string(extra) + ",\"args\":{}}";
}

TEST(RuntimeBridge, RelaysRequestAndReplyTextsUnchanged) {
  auto bridge = launch_test_bridge();
  struct Case {
    std::string request;
    std::string reply;  // the echo: the line as the runtime read it
  };
  const Case cases[] = {
      {R"({"id":"ui-1-1","op":"echo","args":{"x":[1,2,{"y":null}]}})",
       R"({"id":"ui-1-1","op":"echo","args":{"x":[1,2,{"y":null}]}})"},
      // Pretty-printed: one line, line feeds as spaces, carriage returns kept.
      {"{\r\n  \"id\": \"pretty\",\n  \"op\": \"echo\"\n}", "{\r   \"id\": \"pretty\",   \"op\": \"echo\" }"},
      {R"({"id":"","op":"echo"})", R"({"id":"","op":"echo"})"},
      {R"({"op":"echo","id":"\u00e9\"","extra":"\u4e2d"})", R"({"op":"echo","id":"\u00e9\"","extra":"\u4e2d"})"},
      {request("crlf", "crlf"), R"({"id":"crlf","ok":true})"},
      {request("garbage", "garbage"), request("garbage", "garbage")},
      {request("twice", "twice"), R"({"id":"twice","ok":true,"result":1})"},
      {request("dribble", "dribble"), request("dribble", "dribble")},
      {request("stderr", "stderr", ",\"n\":300000"), request("stderr", "stderr", ",\"n\":300000")},
      // Any JSON: integers beyond 64 bits, numbers beyond a double, a lone
      // surrogate escape, in the request and in the reply.
      {R"({"id":"big","op":"echo","n":123456789012345678901234567890,"x":1e400,"t":"\ud800"})",
       R"({"id":"big","op":"echo","n":123456789012345678901234567890,"x":1e400,"t":"\ud800"})"},
      {R"({"id":"\udc00","op":"echo"})", R"({"id":"\udc00","op":"echo"})"},
  };
  for (const auto& c : cases) {
    const BridgeOutcome outcome = call(*bridge, c.request);
    EXPECT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.value(), c.reply) << c.request;
  }
}

TEST(RuntimeBridge, RefusesUnusableRequestsWithoutWritingThem) {
  auto bridge = launch_test_bridge();
  const std::string refused[] = {
      "[]", "7", "", "not json", R"({"id":7})", R"({"op":"x"})", R"({"id":null})",
      R"({"id":"a"} trailing)", "{\"id\":\"a\",\"a\":" + std::string(127, '[') + std::string(127, ']') + "}",
      R"({"id":"a","id":"b","op":"echo"})",
  };
  for (const auto& text : refused) {
    Settlements one(1);
    bridge_command(*bridge, text, one.completion(0));
    // Settled before the command returned.
    EXPECT_EQ(one.count(0), 1) << text;
    EXPECT_FALSE(one.outcome(0).ok());
    EXPECT_EQ(one.outcome(0).error(), "BRIDGE_ARGS_INVALID");
  }
  // 126 arrays inside the object: 127 levels, still JSON.
  const std::string deepest = "{\"id\":\"deepest\",\"op\":\"echo\",\"a\":" + std::string(126, '[') +
                              std::string(126, ']') + "}";
  EXPECT_EQ(call(*bridge, deepest).value(), deepest);
  // The runtime saw only that line and this one: nothing refused reached it.
  const BridgeOutcome stats = call(*bridge, request("stats", "stats"));
  EXPECT_EQ(stats.value(), R"({"id":"stats","ok":true,"result":{"lines":2,"cut":0}})");
}

TEST(RuntimeBridge, IgnoresReplyLinesNestedBeyond127Levels) {
  auto bridge = launch_test_bridge();
  EXPECT_TRUE(call(*bridge, request("d127", "deep", ",\"n\":127")).value().starts_with(R"({"id":"d127","ok":true)"));
  const BridgeOutcome deeper = call(*bridge, request("d128", "deep", ",\"n\":128"), 300ms);
  EXPECT_EQ(deeper.value(), not_ready("d128"));
}

TEST(RuntimeBridge, WithoutRuntimeEveryCallGetsTheNotReadyReplyAtOnce) {
  auto bridge = RuntimeBridge::build(std::nullopt);
  ASSERT_TRUE(bridge);
  EXPECT_FALSE(bridge->has_runtime());
  Settlements one(1);
  bridge_command(*bridge, R"({"id":"x\n1","op":"app.info","args":{}})", one.completion(0));
  EXPECT_EQ(one.count(0), 1);
  EXPECT_TRUE(one.outcome(0).ok());
  EXPECT_EQ(one.outcome(0).value(), R"({"id":"x\n1","ok":false,"reasonCode":"RUNTIME_NOT_READY"})");
  EXPECT_EQ(bridge->exchange_blocking("a", "{}", 10s).error(), ExchangeFailure::no_runtime);
}

TEST(RuntimeBridge, LongAndUnterminatedReplyLinesArriveWhole) {
  auto bridge = launch_test_bridge();
  for (const std::size_t size : {std::size_t{8000}, std::size_t{8192}, std::size_t{100'000}, std::size_t{3'000'000}}) {
    const BridgeOutcome outcome = call(*bridge, request("blob", "blob", ",\"n\":" + std::to_string(size)));
    const std::string expected = R"({"id":"blob","ok":true,"result":")" + std::string(size, 'x') + "\"}";
    EXPECT_EQ(outcome.value().size(), expected.size());
    EXPECT_TRUE(outcome.value() == expected) << "size " << size;
  }
  // Short lines still work after the long ones.
  EXPECT_EQ(call(*bridge, request("after", "echo")).value(), request("after", "echo"));
  // The runtime's last line, cut off by its exit, still counts.
  EXPECT_EQ(call(*bridge, request("last", "unterminated")).value(), request("last", "unterminated"));
}

TEST(RuntimeBridge, LateRepliesAreDroppedAndTimedOutCallsSettleOnce) {
  auto bridge = launch_test_bridge();
  Settlements calls(2);
  const auto start = Clock::now();
  bridge_command(*bridge, request("late", "late", ",\"ms\":1000"), calls.completion(0), 150ms);
  bridge_command(*bridge, request("next", "echo"), calls.completion(1), 2s);
  ASSERT_TRUE(calls.wait_all());
  EXPECT_EQ(calls.outcome(0).value(), not_ready("late"));
  EXPECT_GE(calls.time(0) - start, 150ms);
  EXPECT_LT(calls.time(0) - start, 900ms);  // at its limit, not with the late line
  // The runtime answered "next" only after the late line, which was dropped.
  EXPECT_EQ(calls.outcome(1).value(), request("next", "echo"));
  EXPECT_EQ(calls.count(0), 1);
  EXPECT_EQ(calls.count(1), 1);
}

TEST(RuntimeBridge, DuplicateIdEndsTheEarlierCallAndTheLaterGetsItsReply) {
  auto bridge = launch_test_bridge();
  Settlements calls(2);
  bridge_command(*bridge, R"({"id":"dup","op":"silent","args":{}})", calls.completion(0), 3s);
  EXPECT_EQ(calls.count(0), 0);
  bridge_command(*bridge, R"({"id":"dup","op":"late","ms":200,"args":{}})", calls.completion(1), 3s);
  // The earlier call ended while the later one registered, not at its limit.
  EXPECT_EQ(calls.count(0), 1);
  ASSERT_TRUE(calls.wait_all());
  EXPECT_EQ(calls.outcome(0).value(), not_ready("dup"));
  EXPECT_EQ(calls.outcome(1).value(), R"({"id":"dup","op":"late","ms":200,"args":{}})");
  EXPECT_EQ(calls.count(0), 1);
  EXPECT_EQ(calls.count(1), 1);
}

TEST(RuntimeBridge, LinesThatAreNotUtf8AreDroppedAndTheChannelGoesOn) {
  auto bridge = launch_test_bridge();
  ASSERT_EQ(call(*bridge, request("before", "echo")).value(), request("before", "echo"));
  Settlements calls(3);
  const auto start = Clock::now();
  // A reply whose bytes are not UTF-8 is dropped: its call ends at its limit.
  bridge_command(*bridge, request("bad", "nonutf8"), calls.completion(0), 300ms);
  // Log lines in the system's code page, short and long, come before the
  // echo: they are skipped and the echo arrives.
  bridge_command(*bridge, request("gbk", "codePage"), calls.completion(1), 2s);
  bridge_command(*bridge, request("after", "echo"), calls.completion(2), 2s);
  ASSERT_TRUE(calls.wait_all());
  EXPECT_EQ(calls.outcome(0).value(), not_ready("bad"));
  EXPECT_GE(calls.time(0) - start, 300ms);
  EXPECT_EQ(calls.outcome(1).value(), request("gbk", "codePage"));
  EXPECT_EQ(calls.outcome(2).value(), request("after", "echo"));
  EXPECT_LT(calls.time(2) - start, 1s);
}

TEST(RuntimeBridge, RuntimeExitIsSeenWhileAChildOfItsOwnHoldsItsPipes) {
  auto bridge = launch_test_bridge();
  ASSERT_EQ(call(*bridge, request("up", "echo")).value(), request("up", "echo"));
  Settlements waiting(2);
  const auto start = Clock::now();
  bridge_command(*bridge, request("waits", "silent"), waiting.completion(0), 1500ms);
  // The child holds the runtime's input and output for 10 s.
  bridge_command(*bridge, request("exits", "exitHeld", ",\"ms\":10000"), waiting.completion(1), 1500ms);
  // Calls that come after the exit fail at once, well before their limit,
  // though nothing ever closes the pipes.
  bool refused = false;
  for (int i = 0; i < 50 && !refused; ++i) {
    refused = bridge->exchange_blocking("next", request("next", "echo"), 20ms).failed_with(ExchangeFailure::write_failed);
  }
  EXPECT_TRUE(refused);
  EXPECT_LT(Clock::now() - start, 1s);
  for (int i = 0; i < 3; ++i) {
    const auto begun = Clock::now();
    const ExchangeResult result = bridge->exchange_blocking("later", request("later", "echo"), 5s);
    EXPECT_EQ(result.error(), ExchangeFailure::write_failed);
    EXPECT_LT(Clock::now() - begun, 200ms);
  }
  // Calls already waiting end at their limit, not earlier.
  ASSERT_TRUE(waiting.wait_all());
  for (std::size_t i : {0u, 1u}) {
    EXPECT_GE(waiting.time(i) - start, 1500ms);
    EXPECT_LT(waiting.time(i) - start, 2500ms);
  }
  EXPECT_EQ(waiting.outcome(0).value(), not_ready("waits"));
}

TEST(RuntimeBridge, RuntimeExitLetsWaitingCallsEndAtTheirLimitAndLaterOnesAtOnce) {
  auto bridge = launch_test_bridge();
  Settlements waiting(2);
  const auto start = Clock::now();
  bridge_command(*bridge, request("waits", "silent"), waiting.completion(0), 400ms);
  bridge_command(*bridge, request("exits", "exit"), waiting.completion(1), 400ms);
  ASSERT_TRUE(waiting.wait_all());
  for (std::size_t i : {0u, 1u}) EXPECT_GE(waiting.time(i) - start, 400ms);
  EXPECT_EQ(waiting.outcome(0).value(), not_ready("waits"));

  // A write after the exit finds the pipe broken (the first may still reach
  // the pipe while the runtime is ending); from then on every call fails at
  // once.
  bool broken = false;
  for (int i = 0; i < 20 && !broken; ++i) {
    broken = bridge->exchange_blocking("probe", request("probe", "echo"), 300ms)
                 .failed_with(ExchangeFailure::write_failed);
  }
  ASSERT_TRUE(broken);
  for (int i = 0; i < 3; ++i) {
    const auto begun = Clock::now();
    const ExchangeResult result = bridge->exchange_blocking("later", request("later", "echo"), 5s);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.error(), ExchangeFailure::write_failed);
    EXPECT_LT(Clock::now() - begun, 1s);
  }
}

TEST(RuntimeBridge, DeafRuntimeWithAFullPipeLetsCallsEndAtTheirLimitWithoutCuttingLines) {
  auto bridge = launch_test_bridge();
  Settlements deaf(1);
  ASSERT_EQ(call(*bridge, request("up", "echo")).value(), request("up", "echo"));
  const auto deaf_from = Clock::now();
  bridge_command(*bridge, request("deaf", "stopReading", ",\"ms\":4000"), deaf.completion(0), 100ms);
  constexpr std::size_t kCalls = 256;  // 4 MiB of lines for a 1 MiB pipe
  constexpr auto kLimit = 300ms;
  const std::string filler(16 * 1024, 'f');
  std::vector<std::string> requests;
  for (std::size_t i = 0; i < kCalls; ++i) {
    requests.push_back(request("c" + std::to_string(i), "echo", ",\"fill\":\"" + filler + "\""));
  }
  Settlements calls(kCalls);
  std::vector<Clock::time_point> started(kCalls);
  std::vector<std::thread> senders;
  for (std::size_t t = 0; t < 4; ++t) {
    senders.emplace_back([&, t] {
      for (std::size_t i = t; i < kCalls; i += 4) {
        started[i] = Clock::now();
        bridge_command(*bridge, std::move(requests[i]), calls.completion(i), kLimit);
      }
    });
  }
  for (auto& sender : senders) sender.join();
  // No caller was held by the full pipe: all calls were made while the
  // runtime was still deaf (1 MiB of pipe holds 64 of these lines).
  EXPECT_LT(Clock::now() - deaf_from, 3500ms);
  ASSERT_TRUE(calls.wait_all());
  for (std::size_t i = 0; i < kCalls; ++i) {
    EXPECT_EQ(calls.count(i), 1);
    EXPECT_EQ(calls.outcome(i).value(), not_ready("c" + std::to_string(i)));
    EXPECT_GE(calls.time(i) - started[i], kLimit);
    EXPECT_LT(calls.time(i) - started[i], kLimit + 700ms);
  }
  // Once the runtime reads again: every line it got was whole, and the lines
  // of calls that had ended before being written were never sent.
  simdjson::dom::parser parser;
  const BridgeOutcome stats = call(*bridge, request("stats", "stats"), 5s);
  int64_t lines = 0;
  int64_t cut = -1;
  ASSERT_EQ(parser.parse(stats.value())["result"]["lines"].get(lines), simdjson::SUCCESS) << stats.value();
  ASSERT_EQ(parser.parse(stats.value())["result"]["cut"].get(cut), simdjson::SUCCESS);
  EXPECT_EQ(cut, 0);
  EXPECT_LT(lines, static_cast<int64_t>(kCalls) / 2);
  EXPECT_GE(lines, 3);
}

TEST(RuntimeBridge, ThousandCallsInFlightFromSeveralThreadsEachSettleOnceWithTheirOwnReply) {
  auto bridge = launch_test_bridge();
  constexpr std::size_t kCalls = 1000;
  Settlements calls(kCalls);
  std::vector<std::thread> senders;
  for (std::size_t t = 0; t < 4; ++t) {
    senders.emplace_back([&, t] {
      for (std::size_t i = t; i < kCalls; i += 4) {
        bridge_command(*bridge, request("m" + std::to_string(i), "echo", ",\"n\":" + std::to_string(i)),
                       calls.completion(i), 10s);
      }
    });
  }
  for (auto& sender : senders) sender.join();
  ASSERT_TRUE(calls.wait_all(20s));
  for (std::size_t i = 0; i < kCalls; ++i) {
    EXPECT_EQ(calls.count(i), 1);
    EXPECT_EQ(calls.outcome(i).value(), request("m" + std::to_string(i), "echo", ",\"n\":" + std::to_string(i)));
  }
}

TEST(RuntimeBridge, DroppingTheBridgeSettlesWaitingCallsAndClosesTheRuntimeInput) {
  // The runtime's two pipes held here: what it reads, and an output that
  // never answers.
  int input[2];
  int output[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
  LaunchedRuntime runtime;
  runtime.input = PipeEnd(input[1]);
  runtime.output = PipeEnd(output[0]);
  auto bridge = RuntimeBridge::build(std::move(runtime));
  ASSERT_TRUE(bridge);
  std::atomic<int> settled{0};
  std::optional<ExchangeResult> result;
  bridge->exchange("w", request("w", "silent"), 10s, [&](ExchangeResult r) {
    result = std::move(r);
    ++settled;
  });
  bridge.reset();
  EXPECT_EQ(settled.load(), 1);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->error(), ExchangeFailure::closed);

  // The runtime reads the line that was sent, then the end of its input.
  std::string seen;
  bool ended = false;
  const auto deadline = Clock::now() + 5s;
  while (!ended && Clock::now() < deadline) {
    pollfd ready{input[0], POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    char chunk[4096];
    const ssize_t got = ::read(input[0], chunk, sizeof chunk);
    if (got <= 0) ended = true;
    else seen.append(chunk, static_cast<std::size_t>(got));
  }
  EXPECT_TRUE(ended) << "the runtime's input is still open";
  EXPECT_EQ(seen, request("w", "silent") + "\n");
  ::close(input[0]);
  ::close(output[1]);  // lets the reader thread end
}

// A bridge whose runtime is played by the test through the two pipes: it
// reads the request lines and writes replies when and in the order it likes.
class PlayedRuntime {
 public:
  PlayedRuntime() {
    int input[2];
    int output[2];
    EXPECT_EQ(::pipe2(input, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(output, O_CLOEXEC), 0);
    requests_ = input[0];
    replies_ = output[1];
    LaunchedRuntime runtime;
    runtime.input = PipeEnd(input[1]);
    runtime.output = PipeEnd(output[0]);
    bridge = RuntimeBridge::build(std::move(runtime));
    EXPECT_TRUE(bridge);
  }
  ~PlayedRuntime() {
    bridge.reset();
    ::close(requests_);
    ::close(replies_);  // lets the reader thread end
  }
  PlayedRuntime(const PlayedRuntime&) = delete;
  PlayedRuntime& operator=(const PlayedRuntime&) = delete;

  // The next request line as the runtime reads it, without its line feed;
  // empty when none comes within 5 s.
  std::string next_request() {
    const auto deadline = Clock::now() + 5s;
    std::size_t feed;
    while ((feed = seen_.find('\n')) == std::string::npos && Clock::now() < deadline) {
      pollfd ready{requests_, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      char chunk[4096];
      const ssize_t got = ::read(requests_, chunk, sizeof chunk);
      if (got <= 0) break;
      seen_.append(chunk, static_cast<std::size_t>(got));
    }
    if (feed == std::string::npos) return "";
    std::string line = seen_.substr(0, feed);
    seen_.erase(0, feed + 1);
    return line;
  }

  void reply(const std::string& line) {
    const std::string framed = line + "\n";
    EXPECT_EQ(::write(replies_, framed.data(), framed.size()), static_cast<ssize_t>(framed.size()));
  }

  std::shared_ptr<RuntimeBridge> bridge;

 private:
  int requests_ = -1;
  int replies_ = -1;
  std::string seen_;
};

// One exchange with a completion, waited for; records the thread that ran it.
class OneExchange {
 public:
  ExchangeCompletion completion() {
    return [this](ExchangeResult result) {
      std::lock_guard lock(mutex_);
      result_ = std::move(result);
      thread_ = std::this_thread::get_id();
      ++count_;
      changed_.notify_all();
    };
  }
  // The outcome, once there (nothing after 5 s).
  std::optional<ExchangeResult> wait() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 5s, [&] { return count_ > 0; });
    return result_;
  }
  std::thread::id thread() {
    std::lock_guard lock(mutex_);
    return thread_;
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  std::optional<ExchangeResult> result_;
  std::thread::id thread_;
  int count_ = 0;
};

// A blocking call answered through the played runtime; afterwards nobody
// reads its output until the next call.
void answered_blocking_call(PlayedRuntime& runtime, const std::string& id) {
  const std::string text = "{\"id\":\"" + id + "\"}";
  std::thread caller([&] { EXPECT_EQ(runtime.bridge->exchange_blocking(id, text, 5s).value(), text); });
  EXPECT_EQ(runtime.next_request(), text);
  runtime.reply(text);
  caller.join();
}

// A blocking caller that reads the output itself delivers the lines of other
// calls that come before its own, and its own reply still reaches it.
TEST(RuntimeBridge, ABlockingCallerReadingTheOutputDeliversOtherCallsRepliesOnTheWay) {
  PlayedRuntime runtime;
  answered_blocking_call(runtime, "first");
  std::optional<ExchangeResult> blocking;
  std::thread caller([&] { blocking = runtime.bridge->exchange_blocking("b", R"({"id":"b"})", 5s); });
  // Its line is written: it is registered and, finding nobody reading, reads.
  ASSERT_EQ(runtime.next_request(), R"({"id":"b"})");
  OneExchange other;
  runtime.bridge->exchange("a", R"({"id":"a"})", 5s, other.completion());
  ASSERT_EQ(runtime.next_request(), R"({"id":"a"})");
  runtime.reply(R"({"id":"a","ok":true,"result":"A"})");
  const std::optional<ExchangeResult> delivered = other.wait();
  ASSERT_TRUE(delivered);
  EXPECT_EQ(delivered->value(), R"({"id":"a","ok":true,"result":"A"})");
  EXPECT_EQ(other.thread(), caller.get_id()) << "delivered by another thread than the reading caller";
  runtime.reply(R"({"id":"b","ok":true,"result":"B"})");
  caller.join();
  ASSERT_TRUE(blocking);
  EXPECT_EQ(blocking->value(), R"({"id":"b","ok":true,"result":"B"})");
  EXPECT_EQ(other.count(), 1);
}

// A blocking caller waiting in the output for its reply returns as soon as
// its call is settled elsewhere, and the output is read for later calls.
TEST(RuntimeBridge, ABlockingCallerReadingTheOutputReturnsWhenItsCallSettlesElsewhere) {
  struct Case {
    const char* name;
    std::chrono::milliseconds limit;
    bool displaced;  // a later call takes its id after 100 ms
    ExchangeFailure failure;
    std::chrono::milliseconds earliest;
  };
  const Case cases[] = {
      {"time-out", 200ms, false, ExchangeFailure::timed_out, 200ms},
      {"displaced", 5000ms, true, ExchangeFailure::closed, 100ms},
  };
  for (const Case& c : cases) {
    PlayedRuntime runtime;
    answered_blocking_call(runtime, "first");
    std::optional<ExchangeResult> blocking;
    Clock::time_point returned;
    const auto start = Clock::now();
    std::thread caller([&] {
      blocking = runtime.bridge->exchange_blocking("x", R"({"id":"x"})", c.limit);
      returned = Clock::now();
    });
    ASSERT_EQ(runtime.next_request(), R"({"id":"x"})") << c.name;
    OneExchange later;
    if (c.displaced) {
      std::this_thread::sleep_until(start + 100ms);
      runtime.bridge->exchange("x", R"({"id":"x","n":2})", 5s, later.completion());
    }
    caller.join();
    ASSERT_TRUE(blocking) << c.name;
    EXPECT_FALSE(blocking->ok()) << c.name;
    EXPECT_EQ(blocking->error(), c.failure) << c.name;
    EXPECT_GE(returned - start, c.earliest) << c.name;
    EXPECT_LT(returned - start, c.earliest + 500ms) << c.name;
    if (c.displaced) {
      // The call that displaced it gets its reply, read by someone else.
      ASSERT_EQ(runtime.next_request(), R"({"id":"x","n":2})");
      runtime.reply(R"({"id":"x","ok":true})");
      const std::optional<ExchangeResult> reply = later.wait();
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->value(), R"({"id":"x","ok":true})");
    }
    // The token was given back: the next blocking call gets its reply.
    answered_blocking_call(runtime, "next");
  }
}

// The runtime exits while a blocking caller reads its output: the caller
// returns at its limit, the runtime is reaped and later calls fail at once.
TEST(RuntimeBridge, RuntimeExitWhileABlockingCallerReadsEndsItAtItsLimit) {
  auto launched = launch_runtime(test_runtime());
  ASSERT_TRUE(launched);
  const auto pid = launched->process.native();
  auto bridge = RuntimeBridge::build(std::move(launched));
  ASSERT_EQ(bridge->exchange_blocking("up", request("up", "echo"), 5s).value(), request("up", "echo"));
  const auto start = Clock::now();
  const ExchangeResult ended = bridge->exchange_blocking("bye", request("bye", "exit"), 400ms);
  EXPECT_EQ(ended.error(), ExchangeFailure::timed_out);
  EXPECT_GE(Clock::now() - start, 400ms);
  EXPECT_LT(Clock::now() - start, 1100ms);

  const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
  const auto end = Clock::now() + 5s;
  while (std::filesystem::exists(stat) && Clock::now() < end) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(std::filesystem::exists(stat)) << "the runtime is still listed (a zombie)";
  const auto later = Clock::now();
  EXPECT_EQ(bridge->exchange_blocking("later", request("later", "echo"), 5s).error(), ExchangeFailure::write_failed);
  EXPECT_EQ(call(*bridge, request("async", "echo")).value(), not_ready("async"));
  EXPECT_LT(Clock::now() - later, 1s);
}

// The runtime exits after a blocking call has been answered, while no call
// waits: the bridge still sees the end of its output and reaps it without
// another call, and the next calls fail at once.
TEST(RuntimeBridge, RuntimeExitAfterABlockingCallIsReapedWithoutAnotherCall) {
  auto launched = launch_runtime(test_runtime());
  ASSERT_TRUE(launched);
  const auto pid = launched->process.native();
  auto bridge = RuntimeBridge::build(std::move(launched));
  const std::string goodbye = request("x", "exitLater", ",\"ms\":100");
  ASSERT_EQ(bridge->exchange_blocking("x", goodbye, 5s).value(), goodbye);

  // Wait until the runtime has ended: a zombie, or already reaped.
  const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
  const auto ended = [&] {
    std::ifstream file(stat);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    return !file || close == std::string::npos || text.compare(close, 4, ") Z ") == 0;
  };
  auto end = Clock::now() + 5s;
  while (!ended() && Clock::now() < end) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(ended());
  // Nobody calls: the bridge still sees the end of the output and reaps it.
  end = Clock::now() + 5s;
  while (std::filesystem::exists(stat) && Clock::now() < end) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(std::filesystem::exists(stat)) << "the runtime is left a zombie until the next call";

  for (int i = 0; i < 2; ++i) {
    const auto begun = Clock::now();
    EXPECT_EQ(bridge->exchange_blocking("next", request("next", "echo"), 5s).error(), ExchangeFailure::write_failed);
    EXPECT_EQ(call(*bridge, request("async", "echo")).value(), not_ready("async"));
    EXPECT_LT(Clock::now() - begun, 1s);
  }
  end = Clock::now() + 5s;
  while (std::filesystem::exists(stat) && Clock::now() < end) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(std::filesystem::exists(stat)) << "the runtime is still listed (a zombie)";
}

// An ended runtime must not linger as a zombie while the bridge (and with it
// the shell) lives on.
TEST(RuntimeBridge, AnEndedRuntimeIsReapedWhileTheBridgeLives) {
  auto launched = launch_runtime(test_runtime());
  ASSERT_TRUE(launched);
  const auto pid = launched->process.native();
  auto bridge = RuntimeBridge::build(std::move(launched));
  (void)bridge->exchange_blocking("x", request("x", "exit"), 300ms);
  const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
  const auto end = Clock::now() + 5s;
  while (std::filesystem::exists(stat) && Clock::now() < end) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(std::filesystem::exists(stat)) << "the runtime is still listed (a zombie)";
}

}  // namespace
}  // namespace brindle::testing
