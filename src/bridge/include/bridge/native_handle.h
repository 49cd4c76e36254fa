#pragma once
// Owned handles of the operating system that the launcher hands out and the
// pipe I/O uses: a pipe end and a child process. One movable owner type;
// what letting go means is each kind's, in the launcher's platform file.

#include <cstdint>

namespace brindle {

// An owned native handle (a descriptor or process id on POSIX, a HANDLE on
// Windows), let go by `Kind::let_go` when dropped or reset. Movable, not
// copyable.
template <class Kind>
class NativeHandle {
 public:
  using Native = std::intptr_t;
  static constexpr Native kNone = -1;

  NativeHandle() = default;
  explicit NativeHandle(Native native) : native_(native) {}
  NativeHandle(NativeHandle&& other) noexcept : native_(other.release()) {}
  NativeHandle& operator=(NativeHandle&& other) noexcept {
    if (this != &other) {
      reset();
      native_ = other.release();
    }
    return *this;
  }
  NativeHandle(const NativeHandle&) = delete;
  NativeHandle& operator=(const NativeHandle&) = delete;
  ~NativeHandle() { reset(); }

  [[nodiscard]] Native native() const { return native_; }
  [[nodiscard]] bool valid() const { return native_ != kNone; }
  // Gives the handle up without letting it go; the object is then empty.
  [[nodiscard]] Native release() {
    const Native native = native_;
    native_ = kNone;
    return native;
  }
  // Lets the handle go now (no-op when empty).
  void reset() {
    if (native_ != kNone) Kind::let_go(native_);
    native_ = kNone;
  }

 private:
  Native native_ = kNone;
};

// A pipe end: letting go closes it.
struct PipeEndKind {
  static void let_go(std::intptr_t native);
};
using PipeEnd = NativeHandle<PipeEndKind>;

// The runtime's process, only held: the shell never waits for it, signals
// it or ends it. Letting go releases the shell's reference (POSIX: reaps the
// child when it has already exited, so it lingers as no zombie).
struct ChildProcessKind {
  static void let_go(std::intptr_t native);
};

class ChildProcess : public NativeHandle<ChildProcessKind> {
 public:
  using NativeHandle::NativeHandle;
  // The process id on POSIX, the process HANDLE on Windows: native().
  // Blocks until the process has ended, then releases it (POSIX: reaps it,
  // so an ended runtime lingers as no zombie while the shell runs on).
  void wait_and_reset();
};

}  // namespace brindle
