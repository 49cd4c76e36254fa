// A windowed program (GUI subsystem) that carries the shell's program-file
// resources and runs the start-up steps that need no web view, as the shell
// does: the resource folder is the folder of its own executable, the runtime
// is launched from it, the bridge is built and the launch probe asked. A
// refusal ends it with status 78 and the refusal line on standard error;
// otherwise it exits 0.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include <filesystem>
#include <string>
#include <utility>

#include "bridge/launch_probe.h"
#include "bridge/launcher.h"
#include "bridge/runtime_bridge.h"
#include "shell/process_end.h"

namespace {

constexpr int kStartupFailure = 101;

std::filesystem::path own_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return std::filesystem::path(path).parent_path();
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Standard error in binary mode, so the refusal line ends with a bare line
  // feed as on every platform (text mode would write CR LF). Without a
  // standard error stream nothing is touched (the newer C runtime ends a
  // program that sets the mode of a descriptor that is not open).
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (const int descriptor = _fileno(stderr);
      error != nullptr && error != INVALID_HANDLE_VALUE && descriptor >= 0) {
    (void)_setmode(descriptor, _O_BINARY);
  }
  const auto resources = own_folder();
  if (resources.empty()) return kStartupFailure;
  auto bridge = brindle::RuntimeBridge::build(brindle::launch_runtime(brindle::runtime_path(resources)));
  if (!bridge) return kStartupFailure;
  const auto verdict = brindle::launch_probe(*bridge);
  if (verdict.refuse) brindle::refuse_start(verdict.reason_code);
  // Ends as the shell does, without exit handlers: the bridge's threads are
  // detached and may be ending right now, and winpthreads deadlocks when a
  // thread ends while exit() deletes its thread-local keys.
  std::fflush(nullptr);
  std::_Exit(0);
}
