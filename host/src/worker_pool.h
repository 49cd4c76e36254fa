#pragma once
// A fixed set of named threads that run command bodies off the main thread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "result/result.h"

namespace brindle::host {

class WorkerPool {
 public:
  WorkerPool() = default;

  // Starts `count` threads named `name`; an error when one cannot be started
  // (the threads started before it go on). They are never joined: they live
  // until the process ends, like the rest of the host, and so must the pool.
  Result<void> start(std::size_t count, const std::string& name);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool() = default;

  void submit(std::function<void()> task);

 private:
  void work();

  std::mutex mutex_;  // guards tasks_
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace brindle::host
