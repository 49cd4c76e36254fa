// The writer half of the bridge channel: the thread "bridge-writer", a
// caller's direct write, and what a broken input does to the calls.

#include <algorithm>
#include <cstddef>
#include <utility>

#include "runtime_bridge_channel.h"

namespace brindle {

namespace {

// Most bytes the writer hands to one write: lines of calls that settle while
// the runtime is not reading are dropped between writes, so a write must not
// take on many more lines than the pipe can hold.
constexpr std::size_t kWriteChunk = 64 * 1024;

}  // namespace

bool RuntimeBridge::Channel::write_batch(std::vector<std::shared_ptr<Call>>& batch,
                                         std::vector<ByteRange>& ranges, std::size_t& written) {
  std::size_t first = 0;                     // first call whose line is not completely written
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
    const PipeResult result = write_some(stdin_, ranges, &exit_watch);
    if (!result.ok()) {
      written = first;
      return false;
    }
    std::size_t bytes = result.value();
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

void RuntimeBridge::Channel::break_channel(std::vector<std::shared_ptr<Call>> unsent) {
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

void RuntimeBridge::Channel::close_input() {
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

void RuntimeBridge::Channel::write_lines() {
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

void RuntimeBridge::Channel::write_directly(const std::shared_ptr<Call>& call) {
  const PipeResult result = try_write(stdin_, call->line.data(), call->line.size());
  if (!result.ok()) {
    break_channel({call});
    return;
  }
  bool wake = false;
  {
    std::lock_guard lock(stdin_mutex);
    writing = false;
    if (result.value() < call->line.size()) {
      call->sent = result.value();
      queue.insert(queue.begin(), call);
    }
    // The writer closes the input once the pipe is free, should the
    // runtime have ended meanwhile.
    wake = writer_waiting && (!queue.empty() || broken);
  }
  if (wake) writer_wake.notify_one();
}

}  // namespace brindle
