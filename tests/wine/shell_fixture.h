#pragma once
// The shell's program file, brindlecrew.exe, installed as it ships and
// started as a user starts it, with the real WebView2 loader or with the
// loader's test double (webview2_double/), whose log the tests read.

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bridge/launcher.h"
#include "run_program.h"
#include "test_paths.h"

namespace brindle::test {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The programs running from inside `folder` once those that end within
// `limit` have ended: a runtime ends when it sees the end of its input, which
// may be a moment after the shell has gone.
inline std::vector<std::wstring> running_from(const fs::path& folder,
                                              std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  std::vector<std::wstring> found;
  std::vector<HANDLE> processes;
  const std::wstring prefix = fs::weakly_canonical(folder).native();
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, entry.th32ProcessID);
    if (process == nullptr) continue;
    wchar_t image[MAX_PATH * 2];
    DWORD size = MAX_PATH * 2;
    if (QueryFullProcessImageNameW(process, 0, image, &size) &&
        CompareStringOrdinal(image, static_cast<int>(std::min<std::size_t>(size, prefix.size())), prefix.c_str(),
                             static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL) {
      found.emplace_back(image, size);
      processes.push_back(process);
    } else {
      CloseHandle(process);
    }
  }
  CloseHandle(snapshot);
  // Waited for by their ends, not by time.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<std::wstring> left;
  for (std::size_t i = 0; i < processes.size(); ++i) {
    const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (WaitForSingleObject(processes[i], static_cast<DWORD>(std::max<long long>(0, rest.count()))) != WAIT_OBJECT_0) {
      left.push_back(found[i]);
    }
    CloseHandle(processes[i]);
  }
  return left;
}

enum class Loader { none, real, double_ };

// An installation as it ships: brindlecrew.exe, `loader` beside it as
// WebView2Loader.dll, and `runtime` (empty: none) in runtime\ with
// `settings` beside it.
inline fs::path install(const std::wstring& name, Loader loader, const std::string& runtime,
                        const char* settings) {
  const auto folder = fresh_folder(L"brindle shell " + name);
  fs::copy_file(build_path(BRINDLE_SHELL), folder / L"brindlecrew.exe");
  if (loader == Loader::real) fs::copy_file(build_path(BRINDLE_REAL_LOADER), folder / L"WebView2Loader.dll");
  if (loader == Loader::double_) fs::copy_file(build_path(BRINDLE_LOADER_DOUBLE), folder / L"WebView2Loader.dll");
  if (!runtime.empty()) {
    const auto path = runtime_path(folder);
    fs::create_directories(path.parent_path());
    fs::copy_file(build_path(runtime), path);
    if (settings != nullptr) {
      std::ofstream(path.parent_path() / L"brindle-runtime.settings", std::ios::binary) << settings;
    }
  }
  fs::create_directories(folder / L"double");
  return folder;
}

// The double's log: one entry per line, its time in milliseconds first.
struct Entry {
  long ms = 0;
  std::string text;
};

class Log {
 public:
  explicit Log(const fs::path& folder) {
    std::istringstream in(read_file(folder / L"double" / L"log.txt"));
    for (std::string line; std::getline(in, line);) {
      const auto space = line.find(' ');
      entries_.push_back(Entry{std::stol(line.substr(0, space)), line.substr(space + 1)});
    }
  }

  // The first entry from `from` on that starts with `start`, or null.
  const Entry* find(const std::string& start, std::size_t from = 0) const {
    for (std::size_t i = from; i < entries_.size(); ++i) {
      if (entries_[i].text.starts_with(start)) return &entries_[i];
    }
    return nullptr;
  }
  // The position of that entry, or the number of entries.
  std::size_t index_of(const std::string& start, std::size_t from = 0) const {
    const Entry* entry = find(start, from);
    return entry == nullptr ? entries_.size() : static_cast<std::size_t>(entry - entries_.data());
  }
  // The entries from `from` on that start with `start`.
  std::vector<std::string> all(const std::string& start, std::size_t from = 0) const {
    std::vector<std::string> found;
    for (std::size_t i = from; i < entries_.size(); ++i) {
      if (entries_[i].text.starts_with(start)) found.push_back(entries_[i].text);
    }
    return found;
  }
  std::size_t count(const std::string& start, std::size_t from = 0) const { return all(start, from).size(); }
  // Breaches of WebView2's contract that the double saw.
  std::vector<std::string> faults() const { return all("fault "); }
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

// How the double plays WebView2 for one run (webview2_double.cpp).
struct Double {
  std::wstring fail{};     // BRINDLE_DOUBLE_FAIL
  std::wstring runtime{};  // BRINDLE_DOUBLE_RUNTIME; empty: the newest
  std::vector<std::pair<std::wstring, std::wstring>> environment{};  // more variables for the shell
  std::wstring desktop{};  // the desktop the shell runs on; empty: the test's own
  bool no_standard_handles = false;  // started as from the desktop (run_program)
};

// Runs the shell of `folder` against the double, playing `script`.
inline ProgramRun play(const fs::path& folder, const std::string& script, const Double& setup = {}) {
  std::ofstream(folder / L"double" / L"script.txt", std::ios::binary) << script;
  std::vector<std::pair<std::wstring, std::wstring>> environment{
      {L"BRINDLE_DOUBLE_DIR", (folder / L"double").native()},
      {L"BRINDLE_DOUBLE_SCRIPT", (folder / L"double" / L"script.txt").native()},
      {L"BRINDLE_DOUBLE_FAIL", setup.fail},
      {L"BRINDLE_DOUBLE_RUNTIME", setup.runtime}};
  environment.insert(environment.end(), setup.environment.begin(), setup.environment.end());
  return run_program(folder / L"brindlecrew.exe", environment, std::chrono::seconds(60), setup.desktop,
                     setup.no_standard_handles);
}

// The text of a JSON string value as the bridge script writes it into a
// message: quotes and reverse solidi escaped.
inline std::string quoted(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// A numbered call of the page's bridge script in the current document,
// `bridge` with the request text `request`.
inline std::string bridge_call(int number, const std::string& request) {
  return "message {doc}." + std::to_string(number) + R"(:{"token":"{token}","command":"bridge","args":{"request":")" +
         quoted(request) + "\"}}\n";
}

}  // namespace brindle::test
