#include "worker_pool.h"

#include <system_error>

#include "thread_name/thread_name.h"

namespace brindle::host {

Result<void> WorkerPool::start(std::size_t count, const std::string& name) {
  try {
    for (std::size_t i = 0; i < count; ++i) {
      std::thread([this, name] {
        name_this_thread(name.c_str());
        work();
      }).detach();
    }
  } catch (const std::system_error& error) {
    return Error{std::string("cannot start a worker thread: ") + error.what()};
  }
  return {};
}

void WorkerPool::submit(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return !tasks_.empty(); });
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace brindle::host
