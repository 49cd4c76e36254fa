#include "bridge/pipe_io.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "thread_name/thread_name.h"

namespace brindle {

namespace {

HANDLE to_handle(const PipeEnd& end) { return reinterpret_cast<HANDLE>(end.native()); }

// One ReadFile or WriteFile moves at most this much, well inside a DWORD.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

// Ranges smaller than this are gathered into one buffer and written with one
// WriteFile: pipes have no gathering write of their own.
constexpr std::size_t kGatherLimit = 64 * 1024;

}  // namespace

// A thread whose blocking reads or writes the process's end cuts short.
// `in_io` is set around each such call; the end is marked before the threads
// are looked at, so a thread either sees the end before it starts a call or
// is seen in the call and cancelled (again and again, until it has left it).
struct AttachedThread {
  HANDLE thread = nullptr;
  std::atomic<bool> in_io{false};
};

struct ExitWatch::State {
  HANDLE process = nullptr;  // a duplicate of the runtime's, the watch's own
  HANDLE wait = nullptr;
  std::atomic<bool> ended{false};
  AttachedThread threads[2];  // by Role
};

namespace {

// Longest time the end of the process keeps cutting a thread's call short:
// a call can only be in the short stretch before its system call starts.
constexpr int kCancelAttempts = 2000;

void mark_ended(ExitWatch::State* state) {
  state->ended.store(true);
  for (int attempt = 0; attempt < kCancelAttempts; ++attempt) {
    bool busy = false;
    for (AttachedThread& attached : state->threads) {
      if (attached.thread == nullptr || !attached.in_io.load()) continue;
      busy = true;
      (void)CancelSynchronousIo(attached.thread);
    }
    if (!busy) return;
    Sleep(1);
  }
}

void CALLBACK on_process_end(void* context, BOOLEAN) { mark_ended(static_cast<ExitWatch::State*>(context)); }

// Marks the calling thread as in a blocking call for `role`; false when the
// process has already ended (the call is then not to be made).
bool enter_io(const ExitWatch* exit, ExitWatch::Role role) {
  if (exit == nullptr || exit->state_for_io() == nullptr) return true;
  ExitWatch::State& state = *exit->state_for_io();
  AttachedThread& attached = state.threads[static_cast<int>(role)];
  attached.in_io.store(true);
  if (!state.ended.load()) return true;
  attached.in_io.store(false);
  return false;
}

void leave_io(const ExitWatch* exit, ExitWatch::Role role) {
  if (exit == nullptr || exit->state_for_io() == nullptr) return;
  exit->state_for_io()->threads[static_cast<int>(role)].in_io.store(false);
}

}  // namespace

ExitWatch::~ExitWatch() {
  if (state_ == nullptr) return;
  // Waits for a callback under way to finish before its state goes.
  if (state_->wait != nullptr) UnregisterWaitEx(state_->wait, INVALID_HANDLE_VALUE);
  if (state_->process != nullptr) CloseHandle(state_->process);
  for (AttachedThread& attached : state_->threads) {
    if (attached.thread != nullptr) CloseHandle(attached.thread);
  }
  delete state_;
}

bool ExitWatch::watch(const ChildProcess& process) {
  if (state_ != nullptr || !process.valid()) return false;
  state_ = new State;
  const HANDLE self = GetCurrentProcess();
  if (!DuplicateHandle(self, reinterpret_cast<HANDLE>(process.native()), self, &state_->process, SYNCHRONIZE, FALSE,
                       0)) {
    delete state_;
    state_ = nullptr;
    return false;
  }
  if (!RegisterWaitForSingleObject(&state_->wait, state_->process, on_process_end, state_, INFINITE,
                                   WT_EXECUTEONLYONCE | WT_EXECUTELONGFUNCTION)) {
    state_->wait = nullptr;
    return false;
  }
  return true;
}

void ExitWatch::attach(Role role) {
  if (state_ == nullptr) return;
  // Attached before the thread's first blocking call: the callback looks at
  // `thread` only while `in_io` is set, which comes after.
  AttachedThread& attached = state_->threads[static_cast<int>(role)];
  const HANDLE self = GetCurrentProcess();
  if (attached.thread == nullptr &&
      !DuplicateHandle(self, GetCurrentThread(), self, &attached.thread, THREAD_TERMINATE, FALSE, 0)) {
    attached.thread = nullptr;
  }
}

void ExitWatch::let_go() {
  if (state_ == nullptr || state_->process == nullptr) return;
  // Waits for a callback under way; one that never ran is done here.
  if (state_->wait != nullptr) UnregisterWaitEx(state_->wait, INVALID_HANDLE_VALUE);
  state_->wait = nullptr;
  mark_ended(state_);
  CloseHandle(state_->process);
  state_->process = nullptr;
}

bool ExitWatch::ended() const { return state_ != nullptr && state_->ended.load(); }

namespace {

// A read that failed with GetLastError(): a broken pipe is the end of the
// stream (0 bytes), anything else a failure.
PipeResult end_or_failure() {
  if (GetLastError() == ERROR_BROKEN_PIPE) return std::size_t{0};
  return PipeFailure::failed;
}

}  // namespace

PipeResult read_some(const PipeEnd& from, char* into, std::size_t capacity, const ExitWatch* exit) {
  for (;;) {
    if (!enter_io(exit, ExitWatch::Role::reader)) return PipeFailure::runtime_ended;
    DWORD got = 0;
    const BOOL read =
        ReadFile(to_handle(from), into, static_cast<DWORD>(std::min(capacity, kMaxTransfer)), &got, nullptr);
    const DWORD error = read ? ERROR_SUCCESS : GetLastError();
    leave_io(exit, ExitWatch::Role::reader);
    // Zero bytes read with success: the writer wrote zero bytes. Only a
    // broken pipe is the end.
    if (read && got > 0) return std::size_t{got};
    if (read) continue;
    // The write end closed: the end of the stream, not a failure.
    if (error == ERROR_BROKEN_PIPE) return std::size_t{0};
    if (error == ERROR_OPERATION_ABORTED && exit != nullptr && exit->ended()) return PipeFailure::runtime_ended;
    return PipeFailure::failed;
  }
}

PipeResult read_ready(const PipeEnd& from, char* into, std::size_t capacity) {
  DWORD available = 0;
  if (!PeekNamedPipe(to_handle(from), nullptr, 0, nullptr, &available, nullptr)) {
    return end_or_failure();
  }
  if (available == 0) return std::size_t{0};
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>({capacity, kMaxTransfer, available}));
  if (!ReadFile(to_handle(from), into, want, &got, nullptr)) return end_or_failure();
  return std::size_t{got};
}

std::size_t max_write_ranges() { return 64; }

PipeResult write_some(const PipeEnd& to, std::span<const ByteRange> ranges, const ExitWatch* exit) {
  if (ranges.empty()) return std::size_t{0};
  const char* data = ranges.front().data;
  std::size_t size = std::min(ranges.front().size, kMaxTransfer);

  // Several small ranges go out together, copied into one buffer. Not a
  // thread_local: with MinGW's emulated thread storage the destructor of a
  // thread_local string can run twice when a detached writer thread ends
  // while the process exits, which crashes the process on its way out.
  std::string gathered;
  if (ranges.size() > 1 && size < kGatherLimit) {
    const auto taken = ranges.first(std::min(ranges.size(), max_write_ranges()));
    std::size_t total = 0;
    for (const ByteRange& range : taken) {
      if (total + range.size > kGatherLimit) break;
      total += range.size;
    }
    gathered.reserve(total);
    for (const ByteRange& range : taken) {
      if (gathered.size() + range.size > total) break;
      gathered.append(range.data, range.size);
    }
    if (gathered.size() > size) {
      data = gathered.data();
      size = gathered.size();
    }
  }
  // A write the process's end cuts short fails: a program it started may
  // hold the pipe without reading.
  if (!enter_io(exit, ExitWatch::Role::writer)) return PipeFailure::failed;
  DWORD put = 0;
  const BOOL written = WriteFile(to_handle(to), data, static_cast<DWORD>(size), &put, nullptr);
  leave_io(exit, ExitWatch::Role::writer);
  if (!written) return PipeFailure::failed;
  return std::size_t{put};
}

// Anonymous pipes have no dependable way to write without waiting (the old
// PIPE_NOWAIT mode is discouraged and not honoured everywhere), so every write
// goes through the bridge's writer thread, which may wait.
PipeResult try_write(const PipeEnd&, const char*, std::size_t) { return std::size_t{0}; }

// A write to a pipe whose reader has gone fails with an error on Windows; no
// signal is involved. try_write is not usable here (see above).
bool prepare_input_pipe(const PipeEnd&) { return false; }

// A synchronous ReadFile on an anonymous pipe cannot be waited on beside
// anything else, so on Windows the reader thread reads every reply.
OutputWait::OutputWait() = default;
OutputWait::~OutputWait() = default;
bool OutputWait::usable() const { return false; }
OutputWait::Ready OutputWait::wait(const PipeEnd&, const ExitWatch&) { return Ready::output; }
void OutputWait::wake() {}

void prepare_bridge_thread(const char* name) {
  // Windows sends no asynchronous signals to threads: naming is all.
  name_this_thread(name);
}

}  // namespace brindle
