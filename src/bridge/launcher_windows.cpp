#include "bridge/launcher.h"

#include <windows.h>

#include <array>
#include <memory>
#include <vector>

#include "bridge/command_line_windows.h"
#include "bridge/environment_block_windows.h"

namespace brindle {

namespace {

// The whitelist, in lookup order. Windows looks the names up ignoring case;
// the runtime receives them spelled as here.
constexpr std::array<std::string_view, 10> kEnvironmentNames = {
    "USERPROFILE", "SystemRoot",  "PATH",    "PATHEXT",      "TEMP",
    "TMP",         "ProgramFiles", "SystemDrive", "APPDATA", "LOCALAPPDATA",
};

HANDLE to_handle(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }
std::intptr_t to_native(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

// A handle closed when dropped, for the ends that stay with the shell only
// until the launch is over.
struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// The shell's environment block, freed when dropped.
struct EnvironmentStrings {
  wchar_t* block = GetEnvironmentStringsW();
  EnvironmentStrings() = default;
  EnvironmentStrings(const EnvironmentStrings&) = delete;
  EnvironmentStrings& operator=(const EnvironmentStrings&) = delete;
  ~EnvironmentStrings() {
    if (block != nullptr) FreeEnvironmentStringsW(block);
  }
};

// An attribute list with one entry, the handles the child may inherit.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::array<HANDLE, 3> handles) : handles_(handles) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    list_ = list;
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   sizeof(HANDLE) * handles_.size(), nullptr, nullptr)) {
      DeleteProcThreadAttributeList(list_);
      list_ = nullptr;
    }
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;
  ~InheritedHandles() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }
  // Null when the list could not be built.
  [[nodiscard]] LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

 private:
  std::array<HANDLE, 3> handles_;  // must outlive the list, which points at it
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// Creates an anonymous pipe whose `child_end` (0 read, 1 write) is
// inheritable and whose other end is not.
bool make_pipe(OwnedHandle& read_end, OwnedHandle& write_end, int child_end) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_handle = nullptr;
  HANDLE write_handle = nullptr;
  if (!CreatePipe(&read_handle, &write_handle, &inherit, 0)) return false;
  read_end.reset(read_handle);
  write_end.reset(write_handle);
  return SetHandleInformation(child_end == 0 ? write_handle : read_handle, HANDLE_FLAG_INHERIT, 0) != 0;
}

}  // namespace

void PipeEndKind::let_go(std::intptr_t native) { CloseHandle(to_handle(native)); }

void ChildProcess::wait_and_reset() {
  if (valid()) WaitForSingleObject(to_handle(native()), INFINITE);
  reset();
}

void ChildProcessKind::let_go(std::intptr_t native) { CloseHandle(to_handle(native)); }

std::filesystem::path runtime_path(const std::filesystem::path& resource_folder) {
  return resource_folder / L"runtime" / L"brindle-runtime.exe";
}

std::span<const std::string_view> runtime_environment_names() { return kEnvironmentNames; }

std::optional<LaunchedRuntime> launch_runtime(const std::filesystem::path& program) {
  std::wstring environment;
  {
    const EnvironmentStrings shell;
    const auto entries = environment_entries(shell.block);
    environment = windows_environment_block(runtime_environment_names(), entries);
  }
  const std::wstring& application = program.native();
  auto command_line = program_command_line(application);
  if (!command_line) return std::nullopt;

  OwnedHandle input_read, input_write, output_read, output_write;
  if (!make_pipe(input_read, input_write, 0) || !make_pipe(output_read, output_write, 1)) {
    return std::nullopt;
  }
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  OwnedHandle null_device(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (null_device.get() == INVALID_HANDLE_VALUE) {
    (void)null_device.release();
    return std::nullopt;
  }

  // Only these three handles reach the child, whatever else of the shell is
  // inheritable.
  const InheritedHandles inherited({input_read.get(), output_write.get(), null_device.get()});
  if (inherited.list() == nullptr) return std::nullopt;

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input_read.get();
  startup.StartupInfo.hStdOutput = output_write.get();
  startup.StartupInfo.hStdError = null_device.get();
  startup.lpAttributeList = inherited.list();

  // The program is named twice: as the file to start (no search along PATH,
  // no guessing at unquoted spaces) and, quoted, as the whole command line.
  PROCESS_INFORMATION process{};
  const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  if (!CreateProcessW(application.c_str(), command_line->data(), nullptr, nullptr, TRUE, flags,
                      environment.data(), nullptr, &startup.StartupInfo, &process)) {
    return std::nullopt;
  }
  CloseHandle(process.hThread);
  // The child's ends close here: the shell keeps only its own two.
  return LaunchedRuntime{ChildProcess(to_native(process.hProcess)), PipeEnd(to_native(input_write.release())),
                         PipeEnd(to_native(output_read.release()))};
}

}  // namespace brindle
