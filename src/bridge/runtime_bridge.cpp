#include "bridge/runtime_bridge.h"

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <utility>

#include "bridge/request.h"
#include "runtime_bridge_channel.h"

namespace brindle {

namespace {

using Clock = TimerClock;

// How long the read token may lie free after a blocking caller gave it back
// before the reader thread takes it again: short enough that the runtime's
// output is never left unread for long, long enough that a caller making
// blocking calls one after another mostly finds it free.
constexpr std::chrono::milliseconds kIdleReadAfter{50};

}  // namespace

bool RuntimeBridge::Channel::take_if_current(Call& call) {
  std::lock_guard lock(pending_mutex);
  const auto it = pending.find(call.id);
  if (it == pending.end() || it->second.get() != &call) return false;
  (void)take_entry(it);
  return true;
}

std::shared_ptr<Call> RuntimeBridge::Channel::take_entry(Pending::iterator entry) {
  std::shared_ptr<Call> call = std::move(entry->second);
  pending.erase(entry);
  call->settled.store(true, std::memory_order_relaxed);
  if (call->waiter) --blocking_waiting;
  return call;
}

bool RuntimeBridge::Channel::completions_waiting() const {
  return callers_read ? pending.size() > blocking_waiting : !pending.empty();
}

std::shared_ptr<Call> RuntimeBridge::Channel::pass_token_on() {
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

void RuntimeBridge::Channel::give_token(const std::shared_ptr<Call>& call) {
  {
    std::lock_guard lock(call->waiter->mutex);
    call->waiter->token_given = true;
  }
  call->waiter->ready.notify_one();
}

void RuntimeBridge::Channel::settle(const std::shared_ptr<Call>& call, ExchangeResult result) {
  disarm_timer(*call);
  ExchangeCompletion done = std::move(call->done);
  call->done = nullptr;
  if (done) done(std::move(result));
  if (call->reads_own_reply && call->caller != std::this_thread::get_id()) output_wait.wake();
}

void RuntimeBridge::Channel::settle_if_current(const std::shared_ptr<Call>& call, ExchangeFailure failure) {
  if (take_if_current(*call)) settle(call, ExchangeResult(failure));
}

void RuntimeBridge::Channel::arm_timer(const std::shared_ptr<Call>& call, std::chrono::milliseconds limit) {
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

void RuntimeBridge::Channel::disarm_timer(Call& call) {
  std::shared_ptr<Call> hold;
  {
    std::lock_guard lock(timer_mutex);
    hold = timers.remove(call);
  }
  // `hold` is released here, outside the lock.
}

void RuntimeBridge::Channel::run_timer() {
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

void RuntimeBridge::Channel::start_draining() {
  {
    std::lock_guard lock(pending_mutex);
    drain = true;
  }
  reader_wake.notify_one();
}

bool RuntimeBridge::Channel::deliver(ReplyLine& line) {
  const std::optional<json::Utf8Text>& text = line.text();
  if (!text) return true;
  const std::optional<std::string> id = find_id(*text);
  if (!id) return true;
  std::shared_ptr<Call> call;
  {
    std::lock_guard lock(pending_mutex);
    const auto it = pending.find(*id);
    if (it == pending.end()) return true;
    call = take_entry(it);
  }
  settle(call, ExchangeResult(line.take()));
  return true;
}

bool RuntimeBridge::Channel::read_step(bool ready) {
  const std::span<char> space = lines.free_space();
  const PipeResult got = read_some(output, space.data(), space.size(), ready ? nullptr : &exit_watch);
  if (got.failed_with(PipeFailure::runtime_ended)) {
    read_what_is_left();
    return false;
  }
  if (!got.ok()) return false;
  if (got.value() == 0) {
    lines.finish(handle_line);
    return false;
  }
  return lines.add(got.value(), handle_line);
}

void RuntimeBridge::Channel::read_what_is_left() {
  for (;;) {
    const std::span<char> space = lines.free_space();
    const PipeResult got = read_ready(output, space.data(), space.size());
    if (!got.ok() || got.value() == 0) break;
    (void)lines.add(got.value(), handle_line);
  }
  lines.finish(handle_line);
  close_input();
}

bool RuntimeBridge::Channel::wait_and_read() {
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

void RuntimeBridge::Channel::end_output() {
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

void RuntimeBridge::Channel::release_read_token() {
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

void RuntimeBridge::Channel::read_own_reply(const Call& call) {
  while (!call.settled.load(std::memory_order_relaxed)) {
    if (!wait_and_read()) {
      end_output();
      return;
    }
  }
  release_read_token();
}

void RuntimeBridge::Channel::run_reader() {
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

void RuntimeBridge::Channel::shut_down() {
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
    while (!pending.empty()) left.push_back(take_entry(pending.begin()));
  }
  reader_wake.notify_one();
  for (auto& call : left) settle(call, ExchangeResult(ExchangeFailure::closed));
}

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
      displaced = take_entry(it);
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
  if (displaced) settle(displaced, ExchangeResult(ExchangeFailure::closed));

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
    done(ExchangeResult(ExchangeFailure::no_runtime));
    return;
  }
  (void)channel_->start(make_call(std::move(id), std::move(text), std::move(done)), limit);
}

ExchangeResult RuntimeBridge::exchange_blocking(std::string id, std::string text, std::chrono::milliseconds limit) {
  Channel& channel = *channel_;
  if (!channel.has_runtime) return ExchangeResult(ExchangeFailure::no_runtime);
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
