#include "platform.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace brindle::sim {

std::ptrdiff_t read_input(char* buffer, std::size_t capacity) {
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, capacity);
    if (n >= 0) return n;
    if (errno != EINTR) return -1;
  }
}

bool input_waiting() {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

namespace {
bool write_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}
}  // namespace

bool write_output(std::string_view bytes) { return write_fd(STDOUT_FILENO, bytes); }

void write_error(std::string_view bytes) { (void)write_fd(STDERR_FILENO, bytes); }

void write_nothing() { (void)!::write(STDOUT_FILENO, "", 0); }

bool start_heir(std::chrono::milliseconds hold) {
  // Standard descriptors are inherited as they are: the heir holds the very
  // pipes the shell gave this program.
  std::string path = executable_path(nullptr).string();
  std::string flag(kHoldArgument);
  std::string ms = std::to_string(hold.count());
  char* argv[] = {path.data(), flag.data(), ms.data(), nullptr};
  pid_t pid = 0;
  return ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) == 0;
}

std::filesystem::path executable_path(const char* argv0) {
  if (argv0 != nullptr && std::strchr(argv0, '/') != nullptr) return std::filesystem::path(argv0);
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return self;
  return std::filesystem::path(argv0 != nullptr ? argv0 : "");
}

std::vector<std::pair<std::string, std::string>> environment() {
  std::vector<std::pair<std::string, std::string>> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    out.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return out;
}

}  // namespace brindle::sim
