// The system's half of stand_in.h on Windows (and under Wine): the Win32
// process, handle and memory calls.

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "stand_in.h"

namespace brindle::reliability {

std::filesystem::path make_scratch_folder() {
  // A folder of its own: process ids are soon reused, and a folder of an
  // earlier run may still be there (a program the stand-in started can
  // hold its file open past the end of that run).
  static std::atomic<unsigned> made{0};
  std::filesystem::path path;
  do {
    path = std::filesystem::temp_directory_path() /
           ("brindle-rel-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64()) + "-" +
            std::to_string(made++));
  } while (!std::filesystem::create_directories(path));
  return path;
}

std::filesystem::path place_stand_in(const std::filesystem::path& folder) {
  const auto program = folder / "brindle-runtime.exe";
  std::filesystem::copy_file(BRINDLE_STAND_IN, program);
  return program;
}

ProcessId process_id(std::intptr_t native_process) {
  return GetProcessId(reinterpret_cast<HANDLE>(native_process));
}

bool kill_process(ProcessId pid) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return false;
  const bool ended = TerminateProcess(process, 137) != 0;
  CloseHandle(process);
  return ended;
}

namespace {

// This process's entries in the system's handle list
// (NtQuerySystemInformation, SystemHandleInformation).
std::size_t handles_in_system_list() {
  struct Entry {
    ULONG process_id;
    UCHAR object_type;
    UCHAR flags;
    USHORT handle;
    PVOID object;
    ACCESS_MASK access;
  };
  // The list: a count, then the entries at their alignment.
  constexpr std::size_t kEntriesAt = alignof(Entry) > sizeof(ULONG) ? alignof(Entry) : sizeof(ULONG);
  using Query = LONG(NTAPI*)(int, PVOID, ULONG, PULONG);
  const auto query = reinterpret_cast<Query>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (query == nullptr) return 0;
  constexpr int kSystemHandleInformation = 16;
  constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
  std::vector<unsigned char> buffer(1 << 20);
  for (;;) {
    ULONG needed = 0;
    const LONG status = query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
    if (status == kInfoLengthMismatch) {
      buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed + 4096));
      continue;
    }
    if (status < 0) return 0;
    break;
  }
  ULONG entries = 0;
  std::memcpy(&entries, buffer.data(), sizeof entries);
  entries = static_cast<ULONG>(std::min<std::size_t>(entries, (buffer.size() - kEntriesAt) / sizeof(Entry)));
  const DWORD self = GetCurrentProcessId();
  std::size_t count = 0;
  for (ULONG i = 0; i < entries; ++i) {
    Entry entry;
    std::memcpy(&entry, buffer.data() + kEntriesAt + i * sizeof(Entry), sizeof entry);
    count += entry.process_id == self ? 1 : 0;
  }
  return count;
}

}  // namespace

std::size_t open_descriptors() {
  DWORD count = 0;
  // Wine answers GetProcessHandleCount with 0 (a real process always holds
  // handles); its list of the system's handles is exact.
  if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0) return count;
  return handles_in_system_list();
}

// Under Wine the C runtime's and the system's synchronisation objects
// (events, semaphores) made on first use are kept in a pool whose size
// wanders by a few between runs (seen: 17-18 after a first round, 19-23
// after each later one); a leak of even one handle per case passes that by
// the end of the cases.
const std::size_t kHandleSlack = 8;

std::size_t resident_bytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return counters.WorkingSetSize;
}

std::optional<char> process_state(ProcessId pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return std::nullopt;
  DWORD code = 0;
  const bool running = GetExitCodeProcess(process, &code) != 0 && code == STILL_ACTIVE;
  CloseHandle(process);
  return running ? 'R' : 'Z';
}

}  // namespace brindle::reliability
