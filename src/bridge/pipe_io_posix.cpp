#include "bridge/pipe_io.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>

#include "thread_name/thread_name.h"

namespace brindle {

ReadResult read_some(const PipeEnd& from, char* into, std::size_t capacity) {
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(from.native()), into, capacity);
    if (got >= 0) return {static_cast<std::size_t>(got), false};
    if (errno != EINTR) return {0, true};
  }
}

std::size_t max_write_ranges() { return IOV_MAX; }

WriteResult write_some(const PipeEnd& to, std::span<const ByteRange> ranges) {
  std::array<iovec, IOV_MAX> vectors;
  const std::size_t count = std::min<std::size_t>(ranges.size(), vectors.size());
  for (std::size_t i = 0; i < count; ++i) {
    vectors[i].iov_base = const_cast<char*>(ranges[i].data);
    vectors[i].iov_len = ranges[i].size;
  }
  const int fd = static_cast<int>(to.native());
  for (;;) {
    // SIGPIPE is ignored (prepare_input_pipe), so a reader that went away
    // shows as EPIPE here, not as the end of the shell.
    const ssize_t put = ::writev(fd, vectors.data(), static_cast<int>(count));
    if (put >= 0) return {static_cast<std::size_t>(put), false};
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // The descriptor does not wait (for try_write); wait here instead.
      pollfd room{fd, POLLOUT, 0};
      (void)::poll(&room, 1, -1);
      continue;
    }
    if (errno != EINTR) return {0, true};
  }
}

WriteResult try_write(const PipeEnd& to, const char* bytes, std::size_t size) {
  for (;;) {
    const ssize_t put = ::write(static_cast<int>(to.native()), bytes, size);
    if (put >= 0) return {static_cast<std::size_t>(put), false};
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {0, false};
    if (errno != EINTR) return {0, true};
  }
}

bool prepare_input_pipe(const PipeEnd& to) {
  // Any thread may write to the runtime (try_write runs on the caller's), so
  // a broken pipe must not raise SIGPIPE in this process at all. The runtime
  // itself starts with default signal handling (see launch_runtime).
  ::signal(SIGPIPE, SIG_IGN);
  const int fd = static_cast<int>(to.native());
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

OutputWait::OutputWait() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  wake_read_ = ends[0];
  wake_write_ = ends[1];
}

OutputWait::~OutputWait() {
  if (wake_read_ >= 0) ::close(static_cast<int>(wake_read_));
  if (wake_write_ >= 0) ::close(static_cast<int>(wake_write_));
}

bool OutputWait::usable() const { return wake_read_ >= 0; }

bool OutputWait::wait(const PipeEnd& from) {
  pollfd ready[2] = {{static_cast<int>(from.native()), POLLIN, 0}, {static_cast<int>(wake_read_), POLLIN, 0}};
  for (;;) {
    if (::poll(ready, 2, -1) >= 0) break;
    // A failed poll: let the read find out what is wrong with the pipe.
    if (errno != EINTR) return true;
  }
  if (ready[1].revents != 0) {
    // Wakes do not count: one seen is as good as many.
    char drained[64];
    while (::read(static_cast<int>(wake_read_), drained, sizeof drained) > 0) {
    }
    return false;
  }
  return true;
}

void OutputWait::wake() {
  // A full wake pipe already holds a wake: nothing is lost when this fails.
  const char byte = 1;
  (void)!::write(static_cast<int>(wake_write_), &byte, 1);
}

void prepare_bridge_thread(const char* name) {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  name_this_thread(name);
}

}  // namespace brindle
