#pragma once
// Blocking I/O on the runtime's pipes and the set-up of the bridge's own
// threads: the operating-system calls the bridge channel needs, one platform
// file each.

#include <cstddef>
#include <cstdint>
#include <span>

#include "bridge/launcher.h"

namespace brindle {

// Outcome of one read: `bytes` > 0 read, or the end of the stream (0 bytes,
// not failed), or a failure.
struct ReadResult {
  std::size_t bytes = 0;
  bool failed = false;
};

// Reads at least one byte, blocking until some arrive or the stream ends.
[[nodiscard]] ReadResult read_some(const PipeEnd& from, char* into, std::size_t capacity);

// One contiguous piece of bytes to write.
struct ByteRange {
  const char* data = nullptr;
  std::size_t size = 0;
};

// Outcome of one write: how many leading bytes of the ranges went out, or a
// failure (the reader of the pipe is gone, among others).
struct WriteResult {
  std::size_t bytes = 0;
  bool failed = false;
};

// Writes a leading part (at least one byte) of the ranges, in order, with as
// few system calls as the platform allows; blocks while the pipe is full.
// Never raises a signal on a broken pipe: that is reported as a failure.
[[nodiscard]] WriteResult write_some(const PipeEnd& to, std::span<const ByteRange> ranges);

// Writes a leading part of `bytes` if the pipe has room now, never waiting.
// `bytes` = 0 when the pipe is full (or the platform cannot write without
// waiting). Never raises a signal on a broken pipe: that is a failure.
[[nodiscard]] WriteResult try_write(const PipeEnd& to, const char* bytes, std::size_t size);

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
  // failure: true) or wake() has been called since the last wait (false).
  [[nodiscard]] bool wait(const PipeEnd& from);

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
