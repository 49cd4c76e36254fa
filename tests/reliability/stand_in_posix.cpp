// The system's half of stand_in.h on Linux: /proc and POSIX calls.

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "stand_in.h"

namespace brindle::reliability {

std::filesystem::path make_scratch_folder() {
  // mkdtemp replaces the six X's in place, so the template has to be a writable array rather than
  // a pointer to a literal.
  char pattern[] = "/tmp/brindle-rel-XXXXXX";
  return ::mkdtemp(pattern);
}

std::filesystem::path place_stand_in(const std::filesystem::path& folder) {
  const auto program = folder / "brindle-runtime";
  // Only a link goes into the folder, so removing the folder with its contents leaves the real
  // program in place.
  std::filesystem::create_symlink(BRINDLE_STAND_IN, program);
  return program;
}

ProcessId process_id(std::intptr_t native_process) { return static_cast<pid_t>(native_process); }

bool kill_process(ProcessId pid) { return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0; }

std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count - 1;  // the listing's own
}

// A leak of a single descriptor shows.
const std::size_t kHandleSlack = 0;

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0;
  std::size_t resident = 0;
  // statm counts in pages, total size first and resident second: 2560 resident pages of 4096 bytes
  // give 10 MiB.
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::optional<char> process_state(ProcessId pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // A reaped process has no stat file, so the read fails and the result is empty; a zombie still
  // has one.
  if (!std::getline(stat, line)) return std::nullopt;
  // The program name stands in parentheses and may itself hold spaces or ')', so the last ')' ends
  // it: in "42 (a) b) S 1" the state is the S two places on.
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return std::nullopt;
  return line[close + 2];
}

}  // namespace brindle::reliability
