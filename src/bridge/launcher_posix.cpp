#include "bridge/launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

namespace brindle {

namespace {

// The whitelist: the ten names the runtime needs on every platform, then the
// POSIX homes of its settings, data, caches and temporary files, and its
// language.
constexpr std::array<std::string_view, 16> kEnvironmentNames = {
    "USERPROFILE", "SystemRoot", "PATH",    "PATHEXT",         "TEMP",          "TMP",
    "ProgramFiles", "SystemDrive", "APPDATA", "LOCALAPPDATA",  "HOME",          "TMPDIR",
    "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "LANG",
};

// Moves a descriptor to 3 or above (keeping close-on-exec), so that dup2 onto
// 0 or 1 in the child always makes a fresh, inheritable copy.
int above_standard_streams(int fd) {
  if (fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

// Creates a pipe whose two ends are close-on-exec and above 2.
bool make_pipe(int (&ends)[2]) {
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  ends[0] = above_standard_streams(ends[0]);
  ends[1] = above_standard_streams(ends[1]);
  if (ends[0] >= 0 && ends[1] >= 0) return true;
  if (ends[0] >= 0) ::close(ends[0]);
  if (ends[1] >= 0) ::close(ends[1]);
  return false;
}

// The file-action and attribute objects of one spawn, destroyed on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  bool actions_ready = false;
  bool attributes_ready = false;
  ~SpawnSetup() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attributes_ready) posix_spawnattr_destroy(&attributes);
  }
};

}  // namespace

void PipeEndKind::let_go(std::intptr_t native) { ::close(static_cast<int>(native)); }

void ChildProcess::wait_and_reset() {
  if (!valid()) return;
  const auto process = static_cast<pid_t>(release());
  int status = 0;
  while (::waitpid(process, &status, 0) < 0 && errno == EINTR) {
  }
}

void ChildProcessKind::let_go(std::intptr_t native) {
  int status = 0;
  (void)::waitpid(static_cast<pid_t>(native), &status, WNOHANG);
}

std::filesystem::path runtime_path(const std::filesystem::path& resource_folder) {
  return resource_folder / "runtime" / "brindle-runtime";
}

std::span<const std::string_view> runtime_environment_names() { return kEnvironmentNames; }

std::optional<LaunchedRuntime> launch_runtime(const std::filesystem::path& program) {
  const std::vector<std::string> environment =
      runtime_environment(runtime_environment_names(), [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      });
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};

  int input[2];
  int output[2];
  if (!make_pipe(input)) return std::nullopt;
  PipeEnd input_read(input[0]);
  PipeEnd input_write(input[1]);
  if (!make_pipe(output)) return std::nullopt;
  PipeEnd output_read(output[0]);
  PipeEnd output_write(output[1]);

  SpawnSetup setup;
  if (posix_spawn_file_actions_init(&setup.actions) != 0) return std::nullopt;
  setup.actions_ready = true;
  if (posix_spawnattr_init(&setup.attributes) != 0) return std::nullopt;
  setup.attributes_ready = true;

  // In the child: the pipes on 0 and 1, the null device on 2, and every other
  // descriptor closed, whatever the shell has open without close-on-exec.
  if (posix_spawn_file_actions_adddup2(&setup.actions, input[0], 0) != 0 ||
      posix_spawn_file_actions_adddup2(&setup.actions, output[1], 1) != 0 ||
      posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0) != 0 ||
      posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3) != 0) {
    return std::nullopt;
  }
  // The child starts with no signal blocked and default handling, whatever
  // the launching thread or the host had set (an ignored SIGPIPE included).
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  if (posix_spawnattr_setsigmask(&setup.attributes, &none) != 0 ||
      posix_spawnattr_setsigdefault(&setup.attributes, &defaults) != 0 ||
      posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) != 0) {
    return std::nullopt;
  }

  // glibc reports a failed exec (missing file, no permission, not a program)
  // as the result of posix_spawn itself, so a failed launch is known at once.
  pid_t pid = 0;
  if (posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argv, envp.data()) != 0) {
    return std::nullopt;
  }
  // Larger pipes mean fewer wake-ups for long lines, both ways: a long
  // request then goes out in a few writes while the runtime reads it. The
  // default size stays when the system refuses.
  (void)::fcntl(static_cast<int>(output_read.native()), F_SETPIPE_SZ, 1 << 20);
  (void)::fcntl(static_cast<int>(input_write.native()), F_SETPIPE_SZ, 1 << 20);
  return LaunchedRuntime{ChildProcess(pid), std::move(input_write), std::move(output_read)};
}

}  // namespace brindle
