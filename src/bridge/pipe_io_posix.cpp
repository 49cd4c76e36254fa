#include "bridge/pipe_io.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>

#include "thread_name/thread_name.h"

namespace brindle {

// Without a pidfd (kernels before 5.3), waits look at the process this often.
constexpr int kExitLookMs = 200;

struct ExitWatch::State {
  pid_t pid = 0;
  int pidfd = -1;
};

ExitWatch::~ExitWatch() {
  if (state_ == nullptr) return;
  if (state_->pidfd >= 0) ::close(state_->pidfd);
  delete state_;
}

bool ExitWatch::watch(const ChildProcess& process) {
  if (state_ != nullptr || !process.valid()) return false;
  state_ = new State{static_cast<pid_t>(process.native()), -1};
  // Close-on-exec by its nature, and readable once the process has ended.
  const long fd = ::syscall(SYS_pidfd_open, state_->pid, 0);
  if (fd >= 0) state_->pidfd = static_cast<int>(fd);
  return true;
}

void ExitWatch::attach(Role) {}

// The pidfd stays until the watch goes: another thread may be polling it.
void ExitWatch::let_go() {}

bool ExitWatch::ended() const {
  if (state_ == nullptr) return false;
  if (state_->pidfd >= 0) {
    pollfd gone{state_->pidfd, POLLIN, 0};
    return ::poll(&gone, 1, 0) > 0;
  }
  // Looks without reaping: the bridge reaps the runtime once it is done
  // with it.
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  return info.si_pid != 0;
}

namespace {

// Waits for `fd` to be ready for `events` or for the watched process to end
// (false then). Without a watch, waits for `fd` alone.
bool wait_unless_ended(int fd, short events, const ExitWatch* exit, const ExitWatch::State* state) {
  const int pidfd = state != nullptr ? state->pidfd : -1;
  const bool looks = state != nullptr && pidfd < 0;
  pollfd ready[2] = {{fd, events, 0}, {pidfd, POLLIN, 0}};
  for (;;) {
    const int count = ::poll(ready, pidfd >= 0 ? 2 : 1, looks ? kExitLookMs : -1);
    if (count < 0 && errno != EINTR) return true;  // let the call itself find out
    if (count > 0 && ready[0].revents != 0) return true;
    if ((count > 0 && ready[1].revents != 0) || (looks && exit->ended())) return false;
  }
}

}  // namespace

PipeResult read_some(const PipeEnd& from, char* into, std::size_t capacity, const ExitWatch* exit) {
  const int fd = static_cast<int>(from.native());
  if (exit != nullptr && exit->state_for_io() != nullptr &&
      !wait_unless_ended(fd, POLLIN, exit, exit->state_for_io())) {
    return PipeFailure::runtime_ended;
  }
  for (;;) {
    const ssize_t got = ::read(fd, into, capacity);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return PipeFailure::failed;
  }
}

PipeResult read_ready(const PipeEnd& from, char* into, std::size_t capacity) {
  const int fd = static_cast<int>(from.native());
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    const int count = ::poll(&ready, 1, 0);
    if (count == 0) return std::size_t{0};
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return PipeFailure::failed;
    const ssize_t got = ::read(fd, into, capacity);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return PipeFailure::failed;
  }
}

std::size_t max_write_ranges() { return IOV_MAX; }

PipeResult write_some(const PipeEnd& to, std::span<const ByteRange> ranges, const ExitWatch* exit) {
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
    if (put >= 0) return static_cast<std::size_t>(put);
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // The descriptor does not wait (for try_write); wait here instead,
      // unless the runtime has gone and only a program it started holds the
      // pipe.
      if (!wait_unless_ended(fd, POLLOUT, exit, exit != nullptr ? exit->state_for_io() : nullptr)) {
        return PipeFailure::failed;
      }
      continue;
    }
    if (errno != EINTR) return PipeFailure::failed;
  }
}

PipeResult try_write(const PipeEnd& to, const char* bytes, std::size_t size) {
  for (;;) {
    const ssize_t put = ::write(static_cast<int>(to.native()), bytes, size);
    if (put >= 0) return static_cast<std::size_t>(put);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::size_t{0};
    if (errno != EINTR) return PipeFailure::failed;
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

OutputWait::Ready OutputWait::wait(const PipeEnd& from, const ExitWatch& exit) {
  const ExitWatch::State* state = exit.state_for_io();
  const int pidfd = state != nullptr ? state->pidfd : -1;
  const bool looks = state != nullptr && pidfd < 0;
  pollfd ready[3] = {{static_cast<int>(from.native()), POLLIN, 0},
                     {static_cast<int>(wake_read_), POLLIN, 0},
                     {pidfd, POLLIN, 0}};
  for (;;) {
    const int count = ::poll(ready, pidfd >= 0 ? 3 : 2, looks ? kExitLookMs : -1);
    if (count > 0) break;
    if (count == 0 && exit.ended()) return Ready::ended;
    // A failed poll: let the read find out what is wrong with the pipe.
    if (count < 0 && errno != EINTR) return Ready::output;
  }
  if (ready[1].revents != 0) {
    // Wakes do not count: one seen is as good as many.
    char drained[64];
    while (::read(static_cast<int>(wake_read_), drained, sizeof drained) > 0) {
    }
    return Ready::woken;
  }
  // The end comes first: what the runtime wrote is in the pipe by now, and
  // whoever saw the end reads it out without waiting for more.
  if (ready[2].revents != 0) return Ready::ended;
  return Ready::output;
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
