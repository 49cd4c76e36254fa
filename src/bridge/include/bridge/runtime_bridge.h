#pragma once
// The bridge channel to the runtime: request lines into its standard input,
// reply lines out of its standard output, matched by `id`.
//
// Completion-based. Three threads per bridge, whatever the load:
//   "bridge-reader"  reads reply lines and delivers each to its waiting call,
//                    while calls wait and nobody else reads (a blocking
//                    caller may read its own reply: see exchange_blocking);
//                    parked otherwise;
//   "bridge-writer"  writes queued request lines, many per system call (a
//                    call that finds the pipe free and nothing queued writes
//                    its own line without waiting, where the platform can);
//   "bridge-timer"   ends calls whose wait limit has passed.
// Every call settles exactly once: whoever removes the call from `pending`
// (the reader with a reply, the timer, a failed write, a later call with the
// same id) runs its completion, outside every lock.
// The threads are detached, so a program that built a bridge ends with
// _exit, never through exit handlers: a thread may be ending meanwhile, and
// with winpthreads that deadlocks exit().

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/launcher.h"
#include "result/result.h"

namespace brindle {

// Why an exchange gave no reply.
enum class ExchangeFailure {
  no_runtime,    // the runtime was never launched
  write_failed,  // the runtime's input is broken (it has exited)
  timed_out,     // no reply within the limit
  closed,        // the call was displaced by a later one with the same id, or the bridge was dropped
};

// The reply line (as the runtime wrote it, without its line end), or why
// there was none.
using ExchangeResult = Result<std::string, ExchangeFailure>;

using ExchangeCompletion = std::function<void(ExchangeResult)>;

class RuntimeBridge {
 public:
  // Takes over a launched runtime (or nothing when the launch failed) and,
  // with a runtime, starts the bridge's threads. Gives nothing only when a
  // thread cannot be started, which ends start-up.
  [[nodiscard]] static std::shared_ptr<RuntimeBridge> build(std::optional<LaunchedRuntime> runtime);

  // In the running shell the bridge lives as long as the process. Dropping it
  // (tests, tools) closes the runtime's input once queued lines are written,
  // settles every waiting call with `closed`, and lets the threads end on
  // their own; completions already under way may still finish afterwards.
  ~RuntimeBridge();
  RuntimeBridge(const RuntimeBridge&) = delete;
  RuntimeBridge& operator=(const RuntimeBridge&) = delete;

  // Sends `text` as one line (line feeds turned into spaces) and calls `done`
  // once with the first reply line carrying `id`, or with a failure: at once
  // without a runtime or with a broken input, else at the latest when `limit`
  // has passed. A call already waiting under the same id ends at once with
  // `closed`. Never waits for the runtime: the line is written now only if
  // the pipe has room for it, else (the rest of) it is queued for the writer.
  void exchange(std::string id, std::string text, std::chrono::milliseconds limit, ExchangeCompletion done);

  // exchange, waiting on the calling thread for the outcome. When nobody
  // else reads the runtime's output, the calling thread reads it itself
  // until its call settles, delivering other calls' lines as they come (their
  // completions then run on this thread); where the platform allows, so that
  // the reply wakes the caller directly.
  [[nodiscard]] ExchangeResult exchange_blocking(std::string id, std::string text, std::chrono::milliseconds limit);

  [[nodiscard]] bool has_runtime() const;

  struct Channel;

 private:
  explicit RuntimeBridge(std::shared_ptr<Channel> channel);
  std::shared_ptr<Channel> channel_;
};

}  // namespace brindle
