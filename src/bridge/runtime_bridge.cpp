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

// What a blocking caller waits for: its outcome, or the read token handed to
// it (it then reads its own reply).
struct Waiter {
  std::mutex mutex;  // guards `result` and `token_given`
  std::condition_variable ready;
  std::optional<ExchangeResult> result;
  bool token_given = false;
};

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
  // A blocking call's caller, waiting on this thread; nothing for a call
  // with a completion only.
  std::shared_ptr<Waiter> waiter;
  std::thread::id caller;
  // Set under the pending lock when the caller takes the read token, or is
  // handed it, to read its own reply. Whoever settles such a call on another
  // thread wakes the caller's wait for the output.
  bool reads_own_reply = false;
};

// Most bytes the writer hands to one write: lines of calls that settle while
// the runtime is not reading are dropped between writes, so a write must not
// take on many more lines than the pipe can hold.
constexpr std::size_t kWriteChunk = 64 * 1024;

// How long the read token may lie free after a blocking caller gave it back
// before the reader thread takes it again: short enough that the runtime's
// output is never left unread for long, long enough that a caller making
// blocking calls one after another mostly finds it free.
constexpr std::chrono::milliseconds kIdleReadAfter{50};

}  // namespace

struct RuntimeBridge::Channel {
  // `pending_mutex` guards `pending`: waiting calls by id. A key views the id
  // held by its own call. It also guards the read token and the flags after
  // `pending`.
  std::mutex pending_mutex;
  std::unordered_map<std::string_view, std::shared_ptr<Call>> pending;
  // The read token: whoever holds it, and only they, reads the runtime's
  // output (`output`, `lines`) and delivers the lines. The reader thread
  // holds it at first and whenever calls with completions wait; a blocking
  // caller takes it when it is free, or from the reader thread when no
  // completion waits, and reads until its own call settles, so that the
  // thread waiting for a reply is the one that the reply wakes.
  bool read_token_held = true;
  bool reader_has_token = true;  // the holder is the reader thread
  bool reader_parked = false;
  // Blocking calls in `pending`; the others have completions that only the
  // holder of the token runs.
  std::size_t blocking_waiting = 0;
  // The runtime's input is closed or broken: read its output to the end,
  // whether calls wait or not, so that its exit is seen and it is reaped.
  bool drain = false;
  // The output ended or failed, or the runtime ended: nobody reads it any
  // more.
  bool output_ended = false;
  std::condition_variable reader_wake;  // waited on with pending_mutex
  // Used only by the holder of the read token.
  PipeEnd output;
  ReplyLines lines;
  const LineHandler handle_line{[this](ReplyLine& line) { return deliver(line); }};
  // Where a caller reading its own reply waits for the output; set up at build.
  OutputWait output_wait;
  bool callers_read = false;
  // Sees the runtime end even while a program it started holds its pipes;
  // watched from build on.
  ExitWatch exit_watch;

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
    forget(it);
    return true;
  }

  // Takes an entry out of `pending`; the pending lock is held.
  void forget(decltype(pending)::iterator entry) {
    if (entry->second && entry->second->waiter) --blocking_waiting;
    pending.erase(entry);
  }

  // Calls wait that the reader thread must read for: those with completions,
  // and blocking ones too where callers cannot read (see OutputWait); the
  // pending lock is held.
  [[nodiscard]] bool completions_waiting() const {
    return callers_read ? pending.size() > blocking_waiting : !pending.empty();
  }

  // The holder of the read token, with no more reason to hold it, hands it to
  // a blocking caller that waits (which then reads its own reply) or, when
  // none waits, lets it go; the pending lock is held. Gives the call whose
  // caller must be told (give_token), if any.
  std::shared_ptr<Call> pass_token_on() {
    if (callers_read && blocking_waiting > 0) {
      for (auto& entry : pending) {
        if (entry.second->waiter && !entry.second->reads_own_reply) {
          entry.second->reads_own_reply = true;
          return entry.second;
        }
      }
    }
    read_token_held = false;
    return nullptr;
  }

  static void give_token(const std::shared_ptr<Call>& call) {
    {
      std::lock_guard lock(call->waiter->mutex);
      call->waiter->token_given = true;
    }
    call->waiter->ready.notify_one();
  }

  // Runs the completion of a call that this thread removed from `pending`.
  void settle(const std::shared_ptr<Call>& call, ExchangeResult result) {
    disarm_timer(*call);
    ExchangeCompletion done = std::move(call->done);
    call->done = nullptr;
    if (done) done(std::move(result));
    if (call->reads_own_reply && call->caller != std::this_thread::get_id()) output_wait.wake();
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
      const WriteResult result = write_some(stdin_, ranges, &exit_watch);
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
    start_draining();          // the runtime is ending: see its output end
    for (auto& call : unsent) settle_if_current(call, ExchangeFailure::write_failed);
  }

  void start_draining() {
    {
      std::lock_guard lock(pending_mutex);
      drain = true;
    }
    reader_wake.notify_one();
  }

  // The runtime has ended (its output may still be held open by a program
  // it started): its input is closed as soon as the writer lets go of it,
  // lines not yet written fail now, and so does every later exchange.
  // Calls whose lines went out wait for their limit.
  void close_input() {
    std::vector<std::shared_ptr<Call>> unsent;
    {
      std::lock_guard lock(stdin_mutex);
      if (broken) return;
      broken = true;
      for (auto& call : queue) {
        if (call->sent == 0) unsent.push_back(std::move(call));
      }
      queue.clear();
    }
    writer_wake.notify_one();
    for (auto& call : unsent) settle_if_current(call, ExchangeFailure::write_failed);
  }

  // Thread "bridge-writer": writes queued lines, as many per system call as
  // are waiting.
  void write_lines() {
    prepare_bridge_thread("bridge-writer");
    exit_watch.attach(ExitWatch::Role::writer);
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
      // The writer closes the input once the pipe is free, should the
      // runtime have ended meanwhile.
      wake = writer_waiting && (!queue.empty() || broken);
    }
    if (wake) writer_wake.notify_one();
  }

  // Handles one complete reply line. A line that is not UTF-8 (a log line
  // in the system's code page, say) is dropped like one that is not JSON:
  // the text handed on is always UTF-8, and the replies after it still come.
  bool deliver(ReplyLine& line) {
    const std::optional<json::Utf8Text>& text = line.text();
    if (!text) return true;
    const std::optional<std::string> id = find_id(*text);
    if (!id) return true;
    std::shared_ptr<Call> call;
    {
      std::lock_guard lock(pending_mutex);
      const auto it = pending.find(*id);
      if (it == pending.end()) return true;
      call = std::move(it->second);
      call->settled.store(true, std::memory_order_relaxed);
      if (call->waiter) --blocking_waiting;
      pending.erase(it);
    }
    settle(call, ExchangeResult{line.take(), ExchangeFailure::closed});
    return true;
  }

  // Reads once from the runtime's output and delivers every line that the
  // bytes complete. False when the output is over: its end (the last line,
  // even without a line feed, is delivered first), a read failure, or the
  // runtime's end (see read_what_is_left). Only the holder of the read
  // token calls this. `ready`: a wait has just seen the output readable,
  // so the read cannot block and needs no watch on the runtime's end.
  bool read_step(bool ready = false) {
    const std::span<char> space = lines.free_space();
    const ReadResult got = read_some(output, space.data(), space.size(), ready ? nullptr : &exit_watch);
    if (got.runtime_ended) {
      read_what_is_left();
      return false;
    }
    if (got.failed) return false;
    if (got.bytes == 0) {
      lines.finish(handle_line);
      return false;
    }
    return lines.add(got.bytes, handle_line);
  }

  // The runtime has ended: all it wrote is in the pipe by now. Delivers
  // that (a last line without a line feed too), never waiting for more: a
  // program it started may hold the pipe open for as long as it lives. Then
  // the runtime's input is closed, so that later exchanges fail at once.
  void read_what_is_left() {
    for (;;) {
      const std::span<char> space = lines.free_space();
      const ReadResult got = read_ready(output, space.data(), space.size());
      if (got.failed || got.bytes == 0) break;
      (void)lines.add(got.bytes, handle_line);
    }
    lines.finish(handle_line);
    close_input();
  }

  // Waits for the output where callers read (see OutputWait) and reads
  // once, unless the wait was cut short by wake(); false when the output is
  // over, as read_step.
  bool wait_and_read() {
    switch (output_wait.wait(output, exit_watch)) {
      case OutputWait::Ready::woken:
        return true;
      case OutputWait::Ready::ended:
        read_what_is_left();
        return false;
      case OutputWait::Ready::output:
        break;
    }
    return read_step(/*ready=*/true);
  }

  // The holder of the read token saw the output end: closes it, releases the
  // buffer and gives the token back for good; the reader thread then reaps
  // the runtime.
  void end_output() {
    output.reset();
    lines = ReplyLines();
    {
      std::lock_guard lock(pending_mutex);
      output_ended = true;
      read_token_held = false;
      reader_has_token = false;
    }
    reader_wake.notify_one();
  }

  // Gives the read token back: to the reader thread when completions wait
  // (or the output is to be read to its end), else to a blocking caller that
  // waits, else to nobody.
  void release_read_token() {
    bool wake = false;
    std::shared_ptr<Call> handed;
    {
      std::lock_guard lock(pending_mutex);
      if (drain || completions_waiting()) {
        read_token_held = false;
        wake = reader_parked;
      } else {
        handed = pass_token_on();
      }
    }
    if (wake) reader_wake.notify_one();
    if (handed) give_token(handed);
  }

  // Holding the read token: reads the output on the calling thread, delivering
  // every line that comes (other calls' too), until `call` has settled, then
  // gives the token back. Whoever settles the call on another thread wakes
  // the wait, so a time-out or a displacement returns at once.
  void read_own_reply(const Call& call) {
    while (!call.settled.load(std::memory_order_relaxed)) {
      if (!wait_and_read()) {
        end_output();
        return;
      }
    }
    release_read_token();
  }

  // Thread "bridge-reader": starts with the read token and reads, idly when
  // no call waits; hands the token to a blocking caller when only blocking
  // calls wait (they read their own replies), and parks until completions
  // wait again. Ends once the output is over and reaps the runtime when it
  // has ended.
  void run_reader() {
    prepare_bridge_thread("bridge-reader");
    exit_watch.attach(ExitWatch::Role::reader);
    for (;;) {
      // Where callers read, wait where a blocking caller can cut the wait
      // short to take the token over.
      if (!(callers_read ? wait_and_read() : read_step())) {
        end_output();
        break;
      }
      if (!callers_read) continue;  // the token never leaves this thread
      std::unique_lock lock(pending_mutex);
      if (drain || completions_waiting() || blocking_waiting == 0) continue;
      const std::shared_ptr<Call> handed = pass_token_on();
      reader_has_token = false;
      if (handed) {
        lock.unlock();
        give_token(handed);
        lock.lock();
      }
      // Parked while a caller reads; once the token has been free for a
      // moment, it reads again, idly, so that lines nobody asked for do not
      // pile up in the pipe and an exit is seen and reaped without waiting
      // for the next call. A blocking caller takes the token back from it
      // as before.
      reader_parked = true;
      for (;;) {
        if (output_ended || (!read_token_held && (drain || completions_waiting()))) break;
        if (reader_wake.wait_for(lock, kIdleReadAfter) == std::cv_status::timeout && !read_token_held &&
            !output_ended) {
          break;
        }
      }
      reader_parked = false;
      if (output_ended) break;
      read_token_held = true;
      reader_has_token = true;
    }
    // Past the end of its output the runtime is ending (or deaf); reap it
    // once it has ended, then close its input, which a program it started
    // may still hold. Only this thread touches `child` until the channel
    // goes, which cannot happen while it holds its share.
    child.wait_and_reset();
    exit_watch.let_go();
    close_input();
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
      drain = true;  // the runtime sees the end of its input and ends
      for (auto& entry : pending) {
        entry.second->settled.store(true, std::memory_order_relaxed);
        left.push_back(std::move(entry.second));
      }
      pending.clear();
      blocking_waiting = 0;
    }
    reader_wake.notify_one();
    for (auto& call : left) settle(call, ExchangeResult{std::nullopt, ExchangeFailure::closed});
  }

  // Registers `call`, arms its timer and sends its line. A blocking caller
  // takes the read token when it is free; true when it did, and it must then
  // call read_own_reply.
  bool start(const std::shared_ptr<Call>& call, std::chrono::milliseconds limit);
};

bool RuntimeBridge::Channel::start(const std::shared_ptr<Call>& call, std::chrono::milliseconds limit) {
  // Registered before the line is queued, so that a fast reply finds it.
  std::shared_ptr<Call> displaced;
  bool reads = false;
  bool wake_reader = false;
  bool evict_reader = false;
  {
    std::lock_guard lock(pending_mutex);
    auto [it, inserted] = pending.try_emplace(std::string_view(call->id), call);
    if (!inserted) {
      // One id, two calls: the earlier one ends now, and since it is no
      // longer the entry, its clean-up cannot remove the later call's.
      displaced = std::move(it->second);
      displaced->settled.store(true, std::memory_order_relaxed);
      if (displaced->waiter) --blocking_waiting;
      pending.erase(it);
      pending.emplace(std::string_view(call->id), call);
    }
    if (call->waiter) ++blocking_waiting;
    if (!read_token_held && !output_ended) {
      if (call->waiter && callers_read) {
        read_token_held = true;
        call->reads_own_reply = true;
        reads = true;
      } else {
        wake_reader = reader_parked;
      }
    } else if (call->waiter && callers_read && reader_has_token && !drain && !completions_waiting()) {
      // The reader thread reads for nobody else: it hands the token over.
      evict_reader = true;
    }
  }
  if (wake_reader) reader_wake.notify_one();
  if (evict_reader) output_wait.wake();
  if (displaced) settle(displaced, ExchangeResult{std::nullopt, ExchangeFailure::closed});

  arm_timer(call, limit);

  bool rejected = false;
  bool direct = false;
  bool wake = false;
  {
    std::lock_guard lock(stdin_mutex);
    if (broken || closing) {
      rejected = true;
    } else if (direct_writes && !writing && queue.empty()) {
      writing = true;
      direct = true;
    } else {
      queue.push_back(call);
      // While the writer is stuck on a full pipe the queue would keep the
      // lines of calls that already ended; drop those now and then.
      if (queue.size() >= 2 * queue_pruned_size + 1024) {
        std::erase_if(queue, [](const std::shared_ptr<Call>& queued) {
          return queued->settled.load(std::memory_order_relaxed) && queued->sent == 0;
        });
        queue_pruned_size = queue.size();
      }
      wake = writer_waiting && !writing;
    }
  }
  if (direct) write_directly(call);
  if (wake) writer_wake.notify_one();
  if (rejected) settle_if_current(call, ExchangeFailure::write_failed);
  return reads;
}

RuntimeBridge::RuntimeBridge(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}

RuntimeBridge::~RuntimeBridge() {
  if (channel_->has_runtime) channel_->shut_down();
}

std::shared_ptr<RuntimeBridge> RuntimeBridge::build(std::optional<LaunchedRuntime> runtime) {
  auto channel = std::make_shared<Channel>();
  if (runtime) {
    channel->has_runtime = true;
    channel->stdin_ = std::move(runtime->input);
    channel->output = std::move(runtime->output);
    channel->child = std::move(runtime->process);
    (void)channel->exit_watch.watch(channel->child);
    channel->direct_writes = prepare_input_pipe(channel->stdin_);
    channel->callers_read = channel->output_wait.usable();
    // The threads are never joined: each holds a share of the channel and
    // ends on its own (reader at the end of the output, the others when the
    // bridge is dropped).
    try {
      std::thread([channel] { channel->run_timer(); }).detach();
      std::thread([channel] { channel->write_lines(); }).detach();
      std::thread([channel] { channel->run_reader(); }).detach();
    } catch (const std::system_error&) {
      return nullptr;
    }
  }
  return std::shared_ptr<RuntimeBridge>(new RuntimeBridge(std::move(channel)));
}

bool RuntimeBridge::has_runtime() const { return channel_->has_runtime; }

namespace {

std::shared_ptr<Call> make_call(std::string id, std::string text, ExchangeCompletion done) {
  frame_request(text);
  auto call = std::make_shared<Call>();
  call->id = std::move(id);
  call->line = std::move(text);
  call->done = std::move(done);
  return call;
}

}  // namespace

void RuntimeBridge::exchange(std::string id, std::string text, std::chrono::milliseconds limit,
                             ExchangeCompletion done) {
  if (!channel_->has_runtime) {
    done(ExchangeResult{std::nullopt, ExchangeFailure::no_runtime});
    return;
  }
  (void)channel_->start(make_call(std::move(id), std::move(text), std::move(done)), limit);
}

ExchangeResult RuntimeBridge::exchange_blocking(std::string id, std::string text, std::chrono::milliseconds limit) {
  Channel& channel = *channel_;
  if (!channel.has_runtime) return ExchangeResult{std::nullopt, ExchangeFailure::no_runtime};
  auto waiter = std::make_shared<Waiter>();
  const auto call = make_call(std::move(id), std::move(text), [waiter](ExchangeResult result) {
    {
      std::lock_guard lock(waiter->mutex);
      waiter->result = std::move(result);
    }
    waiter->ready.notify_one();
  });
  call->waiter = waiter;
  call->caller = std::this_thread::get_id();
  // With the read token, this thread reads until its call has settled (or
  // the output is over); without it, it waits until its outcome comes or the
  // token is handed to it.
  bool reads = channel.start(call, limit);
  for (;;) {
    if (reads) {
      channel.read_own_reply(*call);
      break;
    }
    std::unique_lock lock(waiter->mutex);
    waiter->ready.wait(lock, [&] { return waiter->result.has_value() || waiter->token_given; });
    if (waiter->result) {
      lock.unlock();
      // The token may have been handed over just as the call settled: pass
      // it on, or nobody would read.
      bool handed = false;
      {
        std::lock_guard pending_lock(channel.pending_mutex);
        handed = call->reads_own_reply;
      }
      if (handed) channel.release_read_token();
      break;
    }
    reads = true;
  }
  std::unique_lock lock(waiter->mutex);
  waiter->ready.wait(lock, [&] { return waiter->result.has_value(); });
  return std::move(*waiter->result);
}

}  // namespace brindle
