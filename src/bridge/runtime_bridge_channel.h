#pragma once
// The inside of the bridge channel, shared by its two halves: the reader,
// the timer and the calls' start (runtime_bridge.cpp) and the writer
// (runtime_bridge_writer.cpp). Private to the bridge library.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bridge/pipe_io.h"
#include "bridge/reply_lines.h"
#include "bridge/runtime_bridge.h"
#include "bridge/timer_list.h"

namespace brindle {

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

struct RuntimeBridge::Channel {
  // `pending_mutex` guards `pending`: waiting calls by id. A key views the id
  // held by its own call. It also guards the read token and the flags after
  // `pending`.
  std::mutex pending_mutex;
  using Pending = std::unordered_map<std::string_view, std::shared_ptr<Call>>;
  Pending pending;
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
  TimerClock::time_point timer_sleeps_until = TimerClock::time_point::min();
  bool timer_stop = false;

  // The runtime's process: never signalled or ended by the shell; reaped by
  // the reader thread once the runtime's output has ended and it has exited.
  ChildProcess child;
  bool has_runtime = false;

  // Removes `call` from `pending` when it is still the entry of its id; the
  // caller then owns settling it.
  bool take_if_current(Call& call);

  // Takes an entry out of `pending` and marks its call settled; the pending
  // lock is held. Whoever takes the call owns settling it.
  std::shared_ptr<Call> take_entry(Pending::iterator entry);

  // Calls wait that the reader thread must read for: those with completions,
  // and blocking ones too where callers cannot read (see OutputWait); the
  // pending lock is held.
  [[nodiscard]] bool completions_waiting() const;

  // The holder of the read token, with no more reason to hold it, hands it to
  // a blocking caller that waits (which then reads its own reply) or, when
  // none waits, lets it go; the pending lock is held. Gives the call whose
  // caller must be told (give_token), if any.
  std::shared_ptr<Call> pass_token_on();

  static void give_token(const std::shared_ptr<Call>& call);

  // Runs the completion of a call that this thread removed from `pending`.
  void settle(const std::shared_ptr<Call>& call, ExchangeResult result);

  void settle_if_current(const std::shared_ptr<Call>& call, ExchangeFailure failure);

  // Lists a call with the timer thread. A call that settled meanwhile (a
  // reply or a later call with its id came first) is not listed: it would
  // be held until its limit for nothing. `settled` is set before the settling
  // thread disarms under timer_mutex, so one of the two sees the other.
  void arm_timer(const std::shared_ptr<Call>& call, std::chrono::milliseconds limit);

  void disarm_timer(Call& call);

  // Thread "bridge-timer": settles calls whose deadline has passed.
  void run_timer();

  // Writes the lines of `batch` whole and in order, skipping those of calls
  // that settled before any of their bytes went out. False when the pipe
  // broke; `written` then counts the calls whose lines went out completely.
  bool write_batch(std::vector<std::shared_ptr<Call>>& batch, std::vector<ByteRange>& ranges,
                   std::size_t& written);

  // Settles the calls of `unsent` and of the queue with write_failed and
  // marks the channel broken, so that every later exchange fails at once.
  void break_channel(std::vector<std::shared_ptr<Call>> unsent);

  void start_draining();

  // The runtime has ended (its output may still be held open by a program
  // it started): its input is closed as soon as the writer lets go of it,
  // lines not yet written fail now, and so does every later exchange.
  // Calls whose lines went out wait for their limit.
  void close_input();

  // Thread "bridge-writer": writes queued lines, as many per system call as
  // are waiting.
  void write_lines();

  // Writes the line of a call that found the pipe free and nothing queued,
  // on the caller's thread and without waiting; what does not fit now is
  // queued first for the writer.
  void write_directly(const std::shared_ptr<Call>& call);

  // Handles one complete reply line. A line that is not UTF-8 (a log line
  // in the system's code page, say) is dropped like one that is not JSON:
  // the text handed on is always UTF-8, and the replies after it still come.
  bool deliver(ReplyLine& line);

  // Reads once from the runtime's output and delivers every line that the
  // bytes complete. False when the output is over: its end (the last line,
  // even without a line feed, is delivered first), a read failure, or the
  // runtime's end (see read_what_is_left). Only the holder of the read
  // token calls this. `ready`: a wait has just seen the output readable,
  // so the read cannot block and needs no watch on the runtime's end.
  bool read_step(bool ready = false);

  // The runtime has ended: all it wrote is in the pipe by now. Delivers
  // that (a last line without a line feed too), never waiting for more: a
  // program it started may hold the pipe open for as long as it lives. Then
  // the runtime's input is closed, so that later exchanges fail at once.
  void read_what_is_left();

  // Waits for the output where callers read (see OutputWait) and reads
  // once, unless the wait was cut short by wake(); false when the output is
  // over, as read_step.
  bool wait_and_read();

  // The holder of the read token saw the output end: closes it, releases the
  // buffer and gives the token back for good; the reader thread then reaps
  // the runtime.
  void end_output();

  // Gives the read token back: to the reader thread when completions wait
  // (or the output is to be read to its end), else to a blocking caller that
  // waits, else to nobody.
  void release_read_token();

  // Holding the read token: reads the output on the calling thread, delivering
  // every line that comes (other calls' too), until `call` has settled, then
  // gives the token back. Whoever settles the call on another thread wakes
  // the wait, so a time-out or a displacement returns at once.
  void read_own_reply(const Call& call);

  // Thread "bridge-reader": starts with the read token and reads, idly when
  // no call waits; hands the token to a blocking caller when only blocking
  // calls wait (they read their own replies), and parks until completions
  // wait again. Ends once the output is over and reaps the runtime when it
  // has ended.
  void run_reader();

  void shut_down();

  // Registers `call`, arms its timer and sends its line. A blocking caller
  // takes the read token when it is free; true when it did, and it must then
  // call read_own_reply.
  bool start(const std::shared_ptr<Call>& call, std::chrono::milliseconds limit);
};

}  // namespace brindle
