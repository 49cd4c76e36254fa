#include "bridge/pipe_io.h"

#include <windows.h>

#include <algorithm>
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

ReadResult read_some(const PipeEnd& from, char* into, std::size_t capacity) {
  DWORD got = 0;
  if (ReadFile(to_handle(from), into, static_cast<DWORD>(std::min(capacity, kMaxTransfer)), &got, nullptr)) {
    return {got, false};
  }
  // The write end closed: the end of the stream, not a failure.
  if (GetLastError() == ERROR_BROKEN_PIPE) return {0, false};
  return {0, true};
}

std::size_t max_write_ranges() { return 64; }

WriteResult write_some(const PipeEnd& to, std::span<const ByteRange> ranges) {
  if (ranges.empty()) return {0, false};
  const char* data = ranges.front().data;
  std::size_t size = std::min(ranges.front().size, kMaxTransfer);

  // Several small ranges go out together, copied into one buffer per thread.
  thread_local std::string gathered;
  if (ranges.size() > 1 && size < kGatherLimit) {
    gathered.clear();
    for (const ByteRange& range : ranges.first(std::min(ranges.size(), max_write_ranges()))) {
      if (gathered.size() + range.size > kGatherLimit) break;
      gathered.append(range.data, range.size);
    }
    if (gathered.size() > size) {
      data = gathered.data();
      size = gathered.size();
    }
  }
  DWORD put = 0;
  if (!WriteFile(to_handle(to), data, static_cast<DWORD>(size), &put, nullptr)) return {0, true};
  return {put, false};
}

// Anonymous pipes have no dependable way to write without waiting (the old
// PIPE_NOWAIT mode is discouraged and not honoured everywhere), so every write
// goes through the bridge's writer thread, which may wait.
WriteResult try_write(const PipeEnd&, const char*, std::size_t) { return {0, false}; }

// A write to a pipe whose reader has gone fails with an error on Windows; no
// signal is involved. try_write is not usable here (see above).
bool prepare_input_pipe(const PipeEnd&) { return false; }

// A synchronous ReadFile on an anonymous pipe cannot be waited on beside
// anything else, so on Windows the reader thread reads every reply.
OutputWait::OutputWait() = default;
OutputWait::~OutputWait() = default;
bool OutputWait::usable() const { return false; }
bool OutputWait::wait(const PipeEnd&) { return true; }
void OutputWait::wake() {}

void prepare_bridge_thread(const char* name) {
  // Windows sends no asynchronous signals to threads: naming is all.
  name_this_thread(name);
}

}  // namespace brindle
