#include "bridge/pipe_io.h"

#include <pthread.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>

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
  for (;;) {
    // SIGPIPE is blocked on the bridge's threads (prepare_bridge_thread), so a
    // reader that went away shows as EPIPE here, not as the end of the shell.
    const ssize_t put = ::writev(static_cast<int>(to.native()), vectors.data(), static_cast<int>(count));
    if (put >= 0) return {static_cast<std::size_t>(put), false};
    if (errno != EINTR) return {0, true};
  }
}

void prepare_bridge_thread(const char* name) {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  pthread_setname_np(pthread_self(), name);
}

}  // namespace brindle
