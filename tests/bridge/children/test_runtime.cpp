// A small runtime for tests and benchmarks. It answers each request line
// according to the request's "op" (see answer()); anything else is echoed back
// verbatim. The shell starts it without arguments and with a filtered
// environment, so its only setting is an optional file beside it,
// "<program>.probe", holding the raw line to answer "app.info" with, or the
// word "silent" for no answer at all. It exits at the end of its input.

#include <poll.h>
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

extern char** environ;

namespace {

std::string out;
std::string probe_answer;
bool probe_silent = false;
long lines_seen = 0;
long lines_cut = 0;
std::string first_line;
pid_t parent = 0;

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      std::_Exit(3);
    }
    data += put;
    size -= static_cast<std::size_t>(put);
  }
}

void flush() {
  write_all(1, out.data(), out.size());
  out.clear();
}

void sleep_ms(long ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    if (getppid() != parent) std::_Exit(0);  // the shell is gone
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long>(ms, 20)));
  }
}

// The raw (still escaped) text of the string member `name`, or "".
std::string_view string_member(std::string_view line, std::string_view name) {
  const std::string key = "\"" + std::string(name) + "\":\"";
  const auto at = line.find(key);
  if (at == std::string_view::npos) return {};
  std::size_t i = at + key.size();
  const std::size_t start = i;
  while (i < line.size() && line[i] != '"') i += line[i] == '\\' ? 2 : 1;
  return line.substr(start, std::min(i, line.size()) - start);
}

long number_member(std::string_view line, std::string_view name, long fallback) {
  const std::string key = "\"" + std::string(name) + "\":";
  const auto at = line.find(key);
  if (at == std::string_view::npos) return fallback;
  return std::strtol(std::string(line.substr(at + key.size(), 20)).c_str(), nullptr, 10);
}

std::string json_string(std::string_view text) {
  std::string s = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      s += '\\';
      s += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", c);
      s += hex;
    } else {
      s += c;
    }
  }
  return s + "\"";
}

void reply(std::string_view id, std::string_view rest, std::string_view end = "\n") {
  out.append("{\"id\":\"").append(id).append("\",\"ok\":true").append(rest).append("}").append(end);
}

void answer(std::string_view line) {
  if (lines_seen++ == 0) first_line = line;
  if (line.empty() || line.front() != '{' || line.back() != '}') ++lines_cut;
  const std::string_view op = string_member(line, "op");
  const std::string_view id = string_member(line, "id");
  if (op == "app.info" && (probe_silent || !probe_answer.empty())) {
    if (!probe_silent) out.append(probe_answer).append("\n");
  } else if (op == "silent") {
    // no answer at all
  } else if (op == "first") {
    reply(id, ",\"result\":" + json_string(first_line));
  } else if (op == "crlf") {
    reply(id, "", "\r\n");
  } else if (op == "twice") {
    reply(id, ",\"result\":1");
    reply(id, ",\"result\":2");
  } else if (op == "late") {
    flush();
    sleep_ms(number_member(line, "ms", 0));
    out.append(line).append("\n");
  } else if (op == "garbage") {
    out.append("a log line, not JSON\n[1,2]\n\"text\"\n{\"id\":5}\n{\"noid\":1}\n{\"id\":\"");
    out.append(id).append("\",\"broken\":\n");
    out.append(line).append("\n");
  } else if (op == "deep") {
    // A reply nested `n` levels deep in all (the object itself is one).
    const long depth = number_member(line, "n", 1);
    out.append("{\"id\":\"").append(id).append("\",\"ok\":true,\"result\":");
    out.append(static_cast<std::size_t>(depth - 1), '[').append(static_cast<std::size_t>(depth - 1), ']');
    out.append("}\n");
  } else if (op == "nonutf8") {
    out.append("{\"id\":\"").append(id).append("\",\"ok\":true,\"result\":\"\xff\xfe\"}\n");
  } else if (op == "codePage") {
    // A log line in GBK, a long one that is not UTF-8 either, then the echo.
    out.append("runtime: \xc6\xf4\xb6\xaf\xcd\xea\xb3\xc9\n");
    out.append(std::string(20000, 'x')).append("\xb3\xc9\n");
    out.append(line).append("\n");
  } else if (op == "exitHeld") {
    // Exits while a child of its own holds its standard streams for `ms`.
    flush();
    const long hold = number_member(line, "ms", 3000);
    if (::fork() == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(hold));
      std::_Exit(0);
    }
    std::_Exit(0);
  } else if (op == "exit") {
    flush();
    std::_Exit(0);
  } else if (op == "stopReading") {
    flush();
    sleep_ms(number_member(line, "ms", 0));
  } else if (op == "stats") {
    reply(id, ",\"result\":{\"lines\":" + std::to_string(lines_seen) + ",\"cut\":" + std::to_string(lines_cut) + "}");
  } else if (op == "env") {
    std::string list;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      list += list.empty() ? "" : ",";
      list += json_string(*entry);
    }
    reply(id, ",\"result\":[" + list + "]");
  } else if (op == "fds") {
    std::string list;
    DIR* dir = ::opendir("/proc/self/fd");
    const int own = dir != nullptr ? ::dirfd(dir) : -1;
    while (dirent* entry = dir != nullptr ? ::readdir(dir) : nullptr) {
      if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
      list += list.empty() ? "" : ",";
      list += entry->d_name;
    }
    if (dir != nullptr) ::closedir(dir);
    reply(id, ",\"result\":[" + list + "]");
  } else if (op == "stderr") {
    const std::string noise(static_cast<std::size_t>(number_member(line, "n", 1)), 'e');
    write_all(2, noise.data(), noise.size());
    out.append(line).append("\n");
  } else if (op == "exitLater") {
    // The echo, then the exit `ms` later, with nothing more to read.
    out.append(line).append("\n");
    flush();
    sleep_ms(number_member(line, "ms", 0));
    std::_Exit(0);
  } else if (op == "unterminated") {
    out.append(line);
    flush();
    std::_Exit(0);
  } else if (op == "dribble") {
    // The echo, one byte per write.
    out.append(line).append("\n");
    for (char c : out) {
      write_all(1, &c, 1);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    out.clear();
  } else if (op == "blob") {
    const auto size = static_cast<std::size_t>(number_member(line, "n", 0));
    out.reserve(out.size() + size + 64);
    out.append("{\"id\":\"").append(id).append("\",\"ok\":true,\"result\":\"");
    out.append(size, 'x').append("\"}\n");
  } else {
    out.append(line).append("\n");
  }
}

bool input_waiting() {
  pollfd in{0, POLLIN, 0};
  return ::poll(&in, 1, 0) > 0;
}

}  // namespace

int main(int, char** argv) {
  parent = getppid();
  std::ifstream settings{std::string(argv[0]) + ".probe"};
  if (settings) {
    std::getline(settings, probe_answer);
    probe_silent = probe_answer == "silent";
  }
  std::string pending;
  std::string chunk(1 << 16, '\0');
  for (;;) {
    const ssize_t got = ::read(0, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(chunk.data(), static_cast<std::size_t>(got));
    std::size_t begin = 0;
    for (std::size_t feed; (feed = pending.find('\n', begin)) != std::string::npos; begin = feed + 1) {
      answer(std::string_view(pending).substr(begin, feed - begin));
    }
    pending.erase(0, begin);
    // Replies go out when no more input is waiting, so bursts of requests get
    // their replies in few writes.
    if (!out.empty() && (out.size() > (1 << 20) || !input_waiting())) flush();
  }
  flush();
  return 0;
}
