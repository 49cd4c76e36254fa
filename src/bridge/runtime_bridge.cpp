#include "bridge/runtime_bridge.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bridge/pipe_io.h"
#include "bridge/reply_lines.h"
#include "bridge/request.h"
#include "bridge/timer_list.h"

namespace brindle {

namespace {

using Clock = TimerClock;

// One exchange in flight.
struct Call {
  std::string id;
  // The framed request line; after queueing only the thread holding the pipe
  // (see Channel::writing) touches it.
  std::string line;
  // Bytes of `line` already written by the caller itself, when the pipe
  // filled up during its direct write; the writer goes on from there.
  std::size_t sent = 0;
  // Run once, by whoever removed the call from `pending`.
  ExchangeCompletion done;
  // Set under the pending lock when the call leaves `pending`; read without
  // a lock by the writer, only to skip lines that nobody waits for any more.
  std::atomic<bool> settled{false};
  // Guarded by Channel::timer_mutex. While listed, the call is kept alive by
  // the timer list.
  TimerLink<Call> timer;
};

// Most bytes the writer hands to one write: lines of calls that settle while
// the runtime is not reading are dropped between writes, so a write must not
// take on many more lines than the pipe can hold.
constexpr std::size_t kWriteChunk = 64 * 1024;

}  // namespace

struct RuntimeBridge::Channel {
  // `pending_mutex` guards `pending`: waiting calls by id. A key views the id
  // held by its own call.
  std::mutex pending_mutex;
  std::unordered_map<std::string_view, std::shared_ptr<Call>> pending;

  // `stdin_mutex` guards the queue of lines for the writer and the flags
  // below it. The pipe end itself is used only by the writer thread, never
  // under the lock, so a full pipe holds nobody but the writer.
  std::mutex stdin_mutex;
  std::condition_variable writer_wake;
  std::vector<std::shared_ptr<Call>> queue;
  std::size_t queue_pruned_size = 0;
  // Someone holds the pipe: the writer with a batch, or a caller writing its
  // own line directly. Lines never interleave because only the holder writes.
  bool writing = false;
  bool writer_waiting = false;
  bool broken = false;
  bool closing = false;
  // Callers may write their own line when the pipe is free and nothing is
  // queued (saves waking the writer); set once at build.
  bool direct_writes = false;
  // The runtime's standard input. Named with an underscore: `stdin` is a
  // macro of the C library.
  PipeEnd stdin_;

  // `timer_mutex` guards the timer lists, `timer_sleeps_until` and `timer_stop`.
  std::mutex timer_mutex;
  std::condition_variable timer_wake;
  TimerList<Call> timers;
  // When the timer thread will look next: max while it waits for work, min
  // while it is awake (it then looks again before sleeping).
  Clock::time_point timer_sleeps_until = Clock::time_point::min();
  bool timer_stop = false;

  // The runtime's process: never signalled or ended by the shell; reaped by
  // the reader thread once the runtime's output has ended and it has exited.
  ChildProcess child;
  bool has_runtime = false;

  // Removes `call` from `pending` when it is still the entry of its id; the
  // caller then owns settling it.
  bool take_if_current(Call& call) {
    std::lock_guard lock(pending_mutex);
    const auto it = pending.find(call.id);
    if (it == pending.end() || it->second.get() != &call) return false;
    call.settled.store(true, std::memory_order_relaxed);
    pending.erase(it);
    return true;
  }

  // Runs the completion of a call that this thread removed from `pending`.
  void settle(const std::shared_ptr<Call>& call, ExchangeResult result) {
    disarm_timer(*call);
    ExchangeCompletion done = std::move(call->done);
    call->done = nullptr;
    if (done) done(std::move(result));
  }

  void settle_if_current(const std::shared_ptr<Call>& call, ExchangeFailure failure) {
    if (take_if_current(*call)) settle(call, ExchangeResult{std::nullopt, failure});
  }

  // Lists a call with the timer thread. A call that settled meanwhile (a
  // reply or a later call with its id came first) is not listed: it would
  // be held until its limit for nothing. `settled` is set before the settling
  // thread disarms under timer_mutex, so one of the two sees the other.
  void arm_timer(const std::shared_ptr<Call>& call, std::chrono::milliseconds limit) {
    bool wake = false;
    {
      std::lock_guard lock(timer_mutex);
      if (timer_stop || call->settled.load(std::memory_order_relaxed)) return;
      const Clock::time_point deadline = timers.add(call, limit, Clock::now());
      wake = deadline < timer_sleeps_until;
      if (wake) timer_sleeps_until = Clock::time_point::min();
    }
    if (wake) timer_wake.notify_one();
  }

  void disarm_timer(Call& call) {
    std::shared_ptr<Call> hold;
    {
      std::lock_guard lock(timer_mutex);
      hold = timers.remove(call);
    }
    // `hold` is released here, outside the lock.
  }

  // Thread "bridge-timer": settles calls whose deadline has passed.
  void run_timer() {
    prepare_bridge_thread("bridge-timer");
    std::vector<std::shared_ptr<Call>> expired;
    std::unique_lock lock(timer_mutex);
    while (!timer_stop) {
      const Clock::time_point next = timers.take_expired(Clock::now(), expired);
      if (!expired.empty()) {
        lock.unlock();
        for (auto& call : expired) settle_if_current(call, ExchangeFailure::timed_out);
        expired.clear();
        lock.lock();
        continue;
      }
      timer_sleeps_until = next;
      if (next == Clock::time_point::max()) timer_wake.wait(lock);
      else timer_wake.wait_until(lock, next);
      timer_sleeps_until = Clock::time_point::min();
    }
    // Stopped: let go of every call still listed.
    timers.take_all(expired);
    lock.unlock();
    expired.clear();
  }

  // Writes the lines of `batch` whole and in order, skipping those of calls
  // that settled before any of their bytes went out. False when the pipe
  // broke; `written` then counts the calls whose lines went out completely.
  bool write_batch(std::vector<std::shared_ptr<Call>>& batch, std::vector<ByteRange>& ranges,
                   std::size_t& written) {
    std::size_t first = 0;                  // first call whose line is not completely written
    std::size_t offset = batch.front()->sent;  // bytes of that line already written
    const std::size_t most = max_write_ranges();
    while (first < batch.size()) {
      const auto unstarted = batch.begin() + static_cast<std::ptrdiff_t>(first + (offset > 0 ? 1 : 0));
      batch.erase(std::remove_if(unstarted, batch.end(),
                                 [](const std::shared_ptr<Call>& call) {
                                   return call->settled.load(std::memory_order_relaxed);
                                 }),
                  batch.end());
      if (first >= batch.size()) break;
      ranges.clear();
      std::size_t bytes_taken = 0;
      for (std::size_t i = first; i < batch.size() && ranges.size() < most && bytes_taken < kWriteChunk; ++i) {
        const std::string& line = batch[i]->line;
        const std::size_t skip = i == first ? offset : 0;
        const std::size_t size = std::min(line.size() - skip, kWriteChunk - bytes_taken);
        ranges.push_back({line.data() + skip, size});
        bytes_taken += size;
      }
      const WriteResult result = write_some(stdin_, ranges);
      if (result.failed) {
        written = first;
        return false;
      }
      std::size_t bytes = result.bytes;
      while (bytes > 0) {
        std::string& line = batch[first]->line;
        const std::size_t left = line.size() - offset;
        if (bytes < left) {
          offset += bytes;
          break;
        }
        bytes -= left;
        std::string().swap(line);  // written: the request text is no longer needed
        ++first;
        offset = 0;
      }
    }
    written = batch.size();
    return true;
  }

  // Settles the calls of `unsent` and of the queue with write_failed and
  // marks the channel broken, so that every later exchange fails at once.
  void break_channel(std::vector<std::shared_ptr<Call>> unsent) {
    {
      std::lock_guard lock(stdin_mutex);
      broken = true;
      writing = false;
      unsent.insert(unsent.end(), queue.begin(), queue.end());
      queue.clear();
    }
    writer_wake.notify_one();  // lets the writer end
    for (auto& call : unsent) settle_if_current(call, ExchangeFailure::write_failed);
  }

  // Thread "bridge-writer": writes queued lines, as many per system call as
  // are waiting.
  void write_lines() {
    prepare_bridge_thread("bridge-writer");
    std::vector<std::shared_ptr<Call>> batch;
    std::vector<ByteRange> ranges;
    for (;;) {
      {
        std::unique_lock lock(stdin_mutex);
        for (;;) {
          if (!writing && !broken && !queue.empty()) break;
          if (!writing && (broken || (closing && queue.empty()))) {
            lock.unlock();
            stdin_.reset();  // the runtime sees the end of its input
            return;
          }
          writer_waiting = true;
          writer_wake.wait(lock);
          writer_waiting = false;
        }
        writing = true;
        batch.swap(queue);
        queue_pruned_size = 0;
      }
      std::size_t written = 0;
      if (!write_batch(batch, ranges, written)) {
        // The runtime's input is gone: calls whose lines did not go out fail
        // now, and so does every later exchange.
        std::vector<std::shared_ptr<Call>> unsent(batch.begin() + static_cast<std::ptrdiff_t>(written), batch.end());
        batch.clear();
        break_channel(std::move(unsent));
        continue;
      }
      batch.clear();
      std::lock_guard lock(stdin_mutex);
      writing = false;
    }
  }

  // Writes the line of a call that found the pipe free and nothing queued,
  // on the caller's thread and without waiting; what does not fit now is
  // queued first for the writer.
  void write_directly(const std::shared_ptr<Call>& call) {
    const WriteResult result = try_write(stdin_, call->line.data(), call->line.size());
    if (result.failed) {
      break_channel({call});
      return;
    }
    bool wake = false;
    {
      std::lock_guard lock(stdin_mutex);
      writing = false;
      if (result.bytes < call->line.size()) {
        call->sent = result.bytes;
        queue.insert(queue.begin(), call);
      }
      wake = writer_waiting && !queue.empty();
    }
    if (wake) writer_wake.notify_one();
  }

  // Handles one complete reply line; false when the line is not UTF-8,
  // which stops the reader.
  bool deliver(std::string_view line) {
    const std::optional<json::Utf8Text> text = json::checked_utf8(line);
    if (!text) return false;
    const std::optional<std::string> id = find_id(*text);
    if (!id) return true;
    std::shared_ptr<Call> call;
    {
      std::lock_guard lock(pending_mutex);
      const auto it = pending.find(*id);
      if (it == pending.end()) return true;
      call = std::move(it->second);
      call->settled.store(true, std::memory_order_relaxed);
      pending.erase(it);
    }
    settle(call, ExchangeResult{std::string(line), ExchangeFailure::closed});
    return true;
  }

  // Thread "bridge-reader": reads reply lines and delivers them by id, until
  // the end of the runtime's output, a read failure or a line that is not
  // UTF-8.
  void read_replies(PipeEnd output) {
    prepare_bridge_thread("bridge-reader");
    ReplyLines lines;
    const LineHandler handle = [this](std::string_view line) { return deliver(line); };
    for (;;) {
      const std::span<char> space = lines.free_space();
      const ReadResult got = read_some(output, space.data(), space.size());
      if (got.failed) return;
      if (got.bytes == 0) {
        lines.finish(handle);
        return;
      }
      if (!lines.add(got.bytes, handle)) return;
    }
  }

  void shut_down() {
    {
      std::lock_guard lock(stdin_mutex);
      closing = true;
    }
    writer_wake.notify_one();
    {
      std::lock_guard lock(timer_mutex);
      timer_stop = true;
    }
    timer_wake.notify_one();
    std::vector<std::shared_ptr<Call>> left;
    {
      std::lock_guard lock(pending_mutex);
      for (auto& entry : pending) {
        entry.second->settled.store(true, std::memory_order_relaxed);
        left.push_back(std::move(entry.second));
      }
      pending.clear();
    }
    for (auto& call : left) settle(call, ExchangeResult{std::nullopt, ExchangeFailure::closed});
  }
};

RuntimeBridge::RuntimeBridge(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}

RuntimeBridge::~RuntimeBridge() {
  if (channel_->has_runtime) channel_->shut_down();
}

std::shared_ptr<RuntimeBridge> RuntimeBridge::build(std::optional<LaunchedRuntime> runtime) {
  auto channel = std::make_shared<Channel>();
  if (runtime) {
    channel->has_runtime = true;
    channel->stdin_ = std::move(runtime->input);
    channel->child = std::move(runtime->process);
    channel->direct_writes = prepare_input_pipe(channel->stdin_);
    // The threads are never joined: each holds a share of the channel and
    // ends on its own (reader at the end of the output, the others when the
    // bridge is dropped).
    try {
      std::thread([channel] { channel->run_timer(); }).detach();
      std::thread([channel] { channel->write_lines(); }).detach();
      std::thread([channel, output = std::move(runtime->output)]() mutable {
        channel->read_replies(std::move(output));
        // Past the end of its output the runtime is ending (or deaf); reap it
        // once it has ended. Only this thread touches `child` until the
        // channel goes, which cannot happen while it holds its share.
        channel->child.wait_and_reset();
      }).detach();
    } catch (const std::system_error&) {
      return nullptr;
    }
  }
  return std::shared_ptr<RuntimeBridge>(new RuntimeBridge(std::move(channel)));
}

bool RuntimeBridge::has_runtime() const { return channel_->has_runtime; }

void RuntimeBridge::exchange(std::string id, std::string text, std::chrono::milliseconds limit,
                             ExchangeCompletion done) {
  Channel& channel = *channel_;
  if (!channel.has_runtime) {
    done(ExchangeResult{std::nullopt, ExchangeFailure::no_runtime});
    return;
  }
  frame_request(text);
  auto call = std::make_shared<Call>();
  call->id = std::move(id);
  call->line = std::move(text);
  call->done = std::move(done);

  // Registered before the line is queued, so that a fast reply finds it.
  std::shared_ptr<Call> displaced;
  {
    std::lock_guard lock(channel.pending_mutex);
    auto [it, inserted] = channel.pending.try_emplace(std::string_view(call->id), call);
    if (!inserted) {
      // One id, two calls: the earlier one ends now, and since it is no
      // longer the entry, its clean-up cannot remove the later call's.
      displaced = std::move(it->second);
      displaced->settled.store(true, std::memory_order_relaxed);
      channel.pending.erase(it);
      channel.pending.emplace(std::string_view(call->id), call);
    }
  }
  if (displaced) channel.settle(displaced, ExchangeResult{std::nullopt, ExchangeFailure::closed});

  channel.arm_timer(call, limit);

  bool rejected = false;
  bool direct = false;
  bool wake = false;
  {
    std::lock_guard lock(channel.stdin_mutex);
    if (channel.broken || channel.closing) {
      rejected = true;
    } else if (channel.direct_writes && !channel.writing && channel.queue.empty()) {
      channel.writing = true;
      direct = true;
    } else {
      channel.queue.push_back(call);
      // While the writer is stuck on a full pipe the queue would keep the
      // lines of calls that already ended; drop those now and then.
      if (channel.queue.size() >= 2 * channel.queue_pruned_size + 1024) {
        std::erase_if(channel.queue, [](const std::shared_ptr<Call>& queued) {
          return queued->settled.load(std::memory_order_relaxed) && queued->sent == 0;
        });
        channel.queue_pruned_size = channel.queue.size();
      }
      wake = channel.writer_waiting && !channel.writing;
    }
  }
  if (direct) channel.write_directly(call);
  if (wake) channel.writer_wake.notify_one();
  if (rejected) channel.settle_if_current(call, ExchangeFailure::write_failed);
}

ExchangeResult RuntimeBridge::exchange_blocking(std::string id, std::string text, std::chrono::milliseconds limit) {
  struct Outcome {
    std::mutex mutex;  // guards `result`
    std::condition_variable ready;
    std::optional<ExchangeResult> result;
  };
  auto outcome = std::make_shared<Outcome>();
  exchange(std::move(id), std::move(text), limit, [outcome](ExchangeResult result) {
    {
      std::lock_guard lock(outcome->mutex);
      outcome->result = std::move(result);
    }
    outcome->ready.notify_one();
  });
  std::unique_lock lock(outcome->mutex);
  outcome->ready.wait(lock, [&] { return outcome->result.has_value(); });
  return std::move(*outcome->result);
}

}  // namespace brindle
