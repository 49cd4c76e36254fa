// POSIX pieces of the host: the executable's folder.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine.h"

namespace brindle::host {

Result<std::filesystem::path> executable_folder() {
  std::error_code error;
  // /proc/self/exe names the real file even when started through a link.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return Error{"cannot determine the executable's path: " + error.message()};
  const auto real = std::filesystem::canonical(exe, error);
  if (error) return Error{"cannot resolve the executable's path: " + error.message()};
  return real.parent_path();
}

}  // namespace brindle::host
