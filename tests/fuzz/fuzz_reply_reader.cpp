// The reply reader's framing and delivery: an arbitrary byte stream, cut into
// arbitrary writes, is fed through a real pipe to a bridge with waiting
// calls. Each call must settle exactly once, and a call whose id the stream
// answers must receive the first answering line, byte for byte, as the
// framing rules cut it; lines after one that is not UTF-8 deliver nothing.
//
// Input: byte 0 holds switches (bit 0: end the stream without the closing
// marker line, so that a last line without a line feed counts at the end of
// the stream); the rest is the stream, where the byte 0xFE followed by n
// stands for n * 8 KiB of spaces (up to 4 MiB in all), so that short inputs reach long lines.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bridge/request.h"
#include "bridge/runtime_bridge.h"
#include "json_reference.h"

namespace {

using namespace std::chrono_literals;

constexpr std::array<std::string_view, 5> kIds = {"a", "b", "c", "", "\xe4\xb8\xad"};
constexpr std::string_view kEndId = "~end";
constexpr std::size_t kMaxStream = std::size_t{4} << 20;
constexpr std::string_view kEndLine = "\n{\"id\":\"~end\"}\n";

[[noreturn]] void fail(const char* what, std::string_view id) {
  std::fprintf(stderr, "%s (call \"%.*s\")\n", what, static_cast<int>(id.size()), id.data());
  std::abort();
}

bool utf8(std::string_view bytes) {
  // Shortest-form UTF-8 without surrogates, walked byte by byte.
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t extra;
    std::uint32_t code;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) extra = 1, code = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) extra = 2, code = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) extra = 3, code = c & 0x07;
    else return false;
    if (i + extra >= bytes.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10FFFF))) return false;
    if (code >= 0xD800 && code <= 0xDFFF) return false;
    i += extra + 1;
  }
  return true;
}

struct Expectation {
  std::map<std::string, std::string> replies;  // id -> the line it must receive
};

// What the reader must do with `stream`, cut into lines by the framing rules.
Expectation expect(std::string_view stream) {
  Expectation out;
  std::size_t begin = 0;
  while (begin < stream.size()) {
    const std::size_t feed = stream.find('\n', begin);
    std::string_view line;
    if (feed == std::string_view::npos) {
      line = stream.substr(begin);  // the last line, ended by the end of the stream
      begin = stream.size();
    } else {
      line = stream.substr(begin, feed - begin);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      begin = feed + 1;
    }
    if (!utf8(line)) break;  // the reader stops here
    if (auto id = brindle::reference::top_level_id(line)) out.replies.try_emplace(*id, line);
  }
  return out;
}

struct Outcomes {
  std::mutex mutex;  // guards everything below
  std::condition_variable changed;
  std::map<std::string, std::vector<brindle::ExchangeResult>> results;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::signal(SIGPIPE, SIG_IGN);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool end_without_marker = (data[0] & 1) != 0;
  std::string stream;
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 0xFE && i + 1 < size) {
      // Long lines, up to a few MiB a stream: enough to pass the reader's
      // buffer growth and hand-over sizes without slowing the search.
      const std::size_t spaces = std::size_t{data[++i]} * 8192;
      if (stream.size() + spaces <= kMaxStream) stream.append(spaces, ' ');
    } else {
      stream.push_back(static_cast<char>(data[i]));
    }
  }
  if (!end_without_marker) stream += kEndLine;
  const Expectation expected = expect(stream);

  int out_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) std::abort();
  const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (sink < 0) std::abort();
  brindle::LaunchedRuntime fake;
  fake.input = brindle::PipeEnd(sink);
  fake.output = brindle::PipeEnd(out_pipe[0]);
  auto bridge = brindle::RuntimeBridge::build(std::move(fake));
  if (!bridge) std::abort();

  Outcomes outcomes;
  std::vector<std::string> ids(kIds.begin(), kIds.end());
  ids.emplace_back(kEndId);
  for (const std::string& id : ids) {
    bridge->exchange(id, "{\"id\":\"x\"}", 60s, [&outcomes, id](brindle::ExchangeResult result) {
      std::lock_guard lock(outcomes.mutex);
      outcomes.results[id].push_back(std::move(result));
      outcomes.changed.notify_all();
    });
  }

  // Writes in pieces of pseudo-random sizes, from 1 byte to 64 KiB.
  std::uint32_t seed = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) seed = (seed ^ data[i]) * 16777619u;
  std::thread writer([&stream, seed, fd = out_pipe[1]]() mutable {
    std::size_t at = 0;
    while (at < stream.size()) {
      seed = seed * 1664525u + 1013904223u;
      const std::size_t limit = (seed >> 28) < 12 ? 16 : 65536;
      const std::size_t piece = std::min<std::size_t>(stream.size() - at, 1 + (seed >> 8) % limit);
      const ssize_t wrote = ::write(fd, stream.data() + at, piece);
      if (wrote <= 0) break;  // the reader stopped and closed its end
      at += static_cast<std::size_t>(wrote);
    }
    ::close(fd);
  });
  writer.join();

  // Every expected reply arrives (and the marker, when the reader reads to it).
  {
    std::unique_lock lock(outcomes.mutex);
    const bool arrived = outcomes.changed.wait_for(lock, 20s, [&] {
      for (const auto& [id, line] : expected.replies) {
        if (std::find(ids.begin(), ids.end(), id) != ids.end() && outcomes.results[id].empty()) return false;
      }
      return true;
    });
    if (!arrived) fail("an answered call was never delivered", "");
  }
  bridge.reset();  // settles whatever still waits, as closed

  std::lock_guard lock(outcomes.mutex);
  for (const std::string& id : ids) {
    const auto& got = outcomes.results[id];
    if (got.size() != 1) fail(got.empty() ? "call never settled" : "call settled more than once", id);
    const auto reply = expected.replies.find(id);
    if (reply == expected.replies.end()) {
      if (got[0].ok()) fail("call received a line that does not answer it", id);
    } else if (!got[0].ok() || *got[0].reply != reply->second) {
      fail("call did not receive its first answering line unchanged", id);
    }
  }
  return 0;
}
