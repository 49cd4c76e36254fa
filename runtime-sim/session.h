// The request loop of the stand-in runtime: reads request lines from
// standard input, answers each one (from the simulated world, by echo, or
// by a control operation), and writes reply lines to standard output.
//
// Output policy: replies are collected while more input is ready to be read
// and written together once standard input has nothing more waiting (or
// the batch grows large), so a burst of requests gets one write, while a
// lone request is answered at once and never waits for more input. Delayed
// replies are written whole by the timer thread as they fall due.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <queue>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "settings.h"
#include "world.h"

namespace brindle::sim {

// Standard output shared by the request loop and the timer thread.
class Output {
 public:
  // Writes whole lines in one go; false when standard output is gone.
  bool write(std::string_view bytes);
  // Writes `prefix`, then `count` copies of `fill`, then `suffix`, as one
  // uninterrupted run of bytes, without building it in memory.
  bool write_filled(std::string_view prefix, char fill, std::size_t count, std::string_view suffix);

 private:
  // Guards the byte order on standard output: it is held across each write
  // so that lines of the two writers never interleave. Its only other taker
  // is the timer thread, which would wait for the same pipe anyway.
  std::mutex mutex_;
};

// Writes lines at given times, from a thread of its own ("sim-timer").
// Lines still waiting when it is destroyed are dropped.
class DelayedWriter {
 public:
  explicit DelayedWriter(Output& out);
  ~DelayedWriter();
  DelayedWriter(const DelayedWriter&) = delete;
  DelayedWriter& operator=(const DelayedWriter&) = delete;

  void schedule(Clock::time_point due, std::string line);

 private:
  struct Item {
    Clock::time_point due;
    std::uint64_t order;
    std::string line;
    bool operator>(const Item& other) const {
      return due != other.due ? due > other.due : order > other.order;
    }
  };
  void run();

  Output& out_;
  // Guards queue_, next_order_ and stop_; never held while writing.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::priority_queue<Item, std::vector<Item>, std::greater<>> queue_;
  std::uint64_t next_order_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

class Session {
 public:
  Session(Settings settings, std::int64_t wall_start);

  // Runs until the end of standard input. Returns the process exit status.
  [[nodiscard]] int run();

  // Answers one request line (without its line end). Replies go to the
  // current batch or to the timer. Public for the loop and its tests.
  void handle_line(std::string_view line);

  // Writes the current batch; false when standard output is gone.
  bool flush();

 private:
  void handle_probe(std::string_view id_raw);
  void handle_control(std::string_view op, std::string_view id_raw, std::string_view line);
  void answer_echo(std::string_view id_raw, std::string_view args_raw);
  void answer_world(std::string_view op, std::string_view id_raw, std::string_view line);
  // Sends a finished reply body: at once, later, or never, per the settings.
  void deliver(std::string line_body, std::chrono::milliseconds extra_delay);
  void add_line(std::string_view body);

  Settings settings_;
  std::string eol_;
  World world_;
  Output out_;
  DelayedWriter delayed_;
  std::string batch_;  // replies not yet written; touched by the loop only
  std::uint64_t stray_ids_ = 0;
};

// Builds a success reply body from the raw id text and the raw result text.
[[nodiscard]] std::string success_reply(std::string_view id_raw, std::string_view result_raw);
// Builds a failure reply body from the raw id text and a reason code.
[[nodiscard]] std::string failure_reply(std::string_view id_raw, std::string_view reason_code);

}  // namespace brindle::sim
