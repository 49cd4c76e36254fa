#pragma once
// Blocking I/O on the runtime's pipes and the set-up of the bridge's own
// threads: the operating-system calls the bridge channel needs, one platform
// file each.

#include <cstddef>
#include <cstdint>
#include <span>

#include "bridge/native_handle.h"
#include "result/result.h"

namespace brindle {

// Sees the runtime's process end whoever else holds its pipes: a program
// the runtime started inherits its standard streams by default and may keep
// them open long after the runtime has gone, so the end of its output alone
// does not tell. Linux: a pidfd beside the output in every wait (without
// one, a look at the process a few times a second). Windows: a wait on the
// process handle that cuts the reader's and the writer's blocking calls
// short.
class ExitWatch {
 public:
  ExitWatch() = default;
  ~ExitWatch();
  ExitWatch(const ExitWatch&) = delete;
  ExitWatch& operator=(const ExitWatch&) = delete;

  // Starts watching `process`, which stays with its owner (and must outlive
  // this watch, or be released only after the watch has seen it end). False
  // when the platform cannot watch it: its end is then seen through its
  // pipes alone.
  bool watch(const ChildProcess& process);

  // The thread calling this does the bridge's blocking reads (`reader`) or
  // writes (`writer`) from now on, so that the process's end can cut them
  // short where the platform needs to know the thread.
  enum class Role { reader, writer };
  void attach(Role role);

  // True once the process is seen to have ended.
  [[nodiscard]] bool ended() const;

  // The process has ended and its owner is letting it go: lets go of what
  // the watch holds of it (Windows: the wait and its handle), marking it
  // ended and cutting short the attached threads' calls. Called once, by
  // an attached thread outside its blocking calls.
  void let_go();

  // Platform state: a pidfd and the process id (Linux), or the wait and
  // the attached threads (Windows); nothing before watch().
  struct State;
  [[nodiscard]] State* state_for_io() const { return state_; }

 private:
  State* state_ = nullptr;
};

// Why a read or a write on a pipe gave nothing: the pipe failed (its other
// end is gone, among others), or the call was cut short because the watched
// process ended (for a read: not the end of the stream).
enum class PipeFailure { failed, runtime_ended };

// Outcome of one read or write: the bytes read or written (for a read, 0 is
// the end of the stream), or why there were none.
using PipeResult = Result<std::size_t, PipeFailure>;

// Reads at least one byte, blocking until some arrive or the stream ends;
// with `exit`, also until the watched process ends. A successful read of no
// bytes (a writer's empty write on Windows) is not the end of the stream.
[[nodiscard]] PipeResult read_some(const PipeEnd& from, char* into, std::size_t capacity,
                                   const ExitWatch* exit = nullptr);

// Reads what the pipe holds now, never waiting: 0 bytes when nothing is
// there, or at the end of the stream.
[[nodiscard]] PipeResult read_ready(const PipeEnd& from, char* into, std::size_t capacity);

// One contiguous piece of bytes to write.
struct ByteRange {
  const char* data = nullptr;
  std::size_t size = 0;
};

// Writes a leading part (at least one byte) of the ranges, in order, with as
// few system calls as the platform allows, giving how many leading bytes of
// the ranges went out; blocks while the pipe is full.
// Never raises a signal on a broken pipe: that is reported as a failure.
// With `exit`, the end of the watched process while the pipe is full is a
// failure too (a program it started may hold the pipe without reading).
[[nodiscard]] PipeResult write_some(const PipeEnd& to, std::span<const ByteRange> ranges,
                                    const ExitWatch* exit = nullptr);

// Writes a leading part of `bytes` if the pipe has room now, never waiting.
// `bytes` = 0 when the pipe is full (or the platform cannot write without
// waiting). Never raises a signal on a broken pipe: that is a failure.
[[nodiscard]] PipeResult try_write(const PipeEnd& to, const char* bytes, std::size_t size);

// Sets up the runtime's input for the bridge: writes through it must never
// end the process when the runtime has gone. True when try_write can be used
// on it (it then never waits).
[[nodiscard]] bool prepare_input_pipe(const PipeEnd& to);

// A wait for the runtime's output that another thread can cut short: a
// caller reading its own reply waits here, and whoever settles its call in
// the meantime (a time-out, a later call with its id, the bridge's end)
// wakes it.
class OutputWait {
 public:
  OutputWait();
  ~OutputWait();
  OutputWait(const OutputWait&) = delete;
  OutputWait& operator=(const OutputWait&) = delete;

  // False when the platform cannot wait this way; then only the bridge's
  // reader thread reads the runtime's output.
  [[nodiscard]] bool usable() const;

  // Blocks until `from` can be read without waiting (bytes, its end or a
  // failure: `output`), or wake() has been called since the last wait
  // (`woken`), or the process that `exit` watches has ended (`ended`).
  enum class Ready { output, woken, ended };
  [[nodiscard]] Ready wait(const PipeEnd& from, const ExitWatch& exit);

  // Ends the current or next wait; safe from any thread, never blocks.
  void wake();

 private:
  std::intptr_t wake_read_ = -1;
  std::intptr_t wake_write_ = -1;
};

// Most ranges that one write_some call takes.
[[nodiscard]] std::size_t max_write_ranges();

// Called first on each of the bridge's threads: gives the thread `name` as
// seen by debuggers and process listings, and keeps asynchronous process
// signals away from it.
void prepare_bridge_thread(const char* name);

}  // namespace brindle
