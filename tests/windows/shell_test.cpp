// The shell's program file, brindlecrew.exe, started as a user starts it:
// from a folder holding the loader beside it and the runtime in runtime\.
// With the real WebView2 loader (no WebView2 Runtime exists under Wine) and
// with a test double of the loader that records what the engine asks for and
// plays the page (webview2_double/).

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge/launcher.h"
#include "run_program.h"
#include "test_paths.h"

namespace brindle {
namespace {

namespace fs = std::filesystem;

constexpr char kMissingRuntime[] =
    "Failed to setup app: the WebView2 Runtime is missing: install the WebView2 Runtime and start the program "
    "again\n";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The programs still running from inside `folder`.
std::vector<std::wstring> running_from(const fs::path& folder) {
  std::vector<std::wstring> found;
  const std::wstring prefix = fs::weakly_canonical(folder).native();
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (process == nullptr) continue;
    wchar_t image[MAX_PATH * 2];
    DWORD size = MAX_PATH * 2;
    if (QueryFullProcessImageNameW(process, 0, image, &size) &&
        CompareStringOrdinal(image, static_cast<int>(std::min<std::size_t>(size, prefix.size())), prefix.c_str(),
                             static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL) {
      found.emplace_back(image, size);
    }
    CloseHandle(process);
  }
  CloseHandle(snapshot);
  return found;
}

enum class Loader { none, real, double_ };

// An installation as it ships: brindlecrew.exe, `loader` beside it as
// WebView2Loader.dll, and `runtime` (empty: none) in runtime\ with
// `settings` beside it.
fs::path install(const std::wstring& name, Loader loader, const std::string& runtime, const char* settings) {
  const auto folder = test::fresh_folder(L"brindle shell " + name);
  fs::copy_file(test::build_path(BRINDLE_SHELL), folder / L"brindlecrew.exe");
  if (loader == Loader::real) fs::copy_file(test::build_path(BRINDLE_REAL_LOADER), folder / L"WebView2Loader.dll");
  if (loader == Loader::double_) {
    fs::copy_file(test::build_path(BRINDLE_LOADER_DOUBLE), folder / L"WebView2Loader.dll");
  }
  if (!runtime.empty()) {
    const auto path = runtime_path(folder);
    fs::create_directories(path.parent_path());
    fs::copy_file(test::build_path(runtime), path);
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

std::vector<Entry> read_log(const fs::path& folder) {
  std::vector<Entry> entries;
  std::istringstream in(read_file(folder / L"double" / L"log.txt"));
  for (std::string line; std::getline(in, line);) {
    const auto space = line.find(' ');
    entries.push_back(Entry{std::stol(line.substr(0, space)), line.substr(space + 1)});
  }
  return entries;
}

// The first entry that starts with `start`, or null.
const Entry* find(const std::vector<Entry>& log, const std::string& start) {
  for (const Entry& entry : log) {
    if (entry.text.starts_with(start)) return &entry;
  }
  return nullptr;
}

std::size_t index_of(const std::vector<Entry>& log, const std::string& start) {
  const Entry* entry = find(log, start);
  return entry == nullptr ? log.size() : static_cast<std::size_t>(entry - log.data());
}

// Runs the shell of `folder` against the double, playing `script`.
test::ProgramRun play(const fs::path& folder, const std::string& script, const std::wstring& fail = L"") {
  std::ofstream(folder / L"double" / L"script.txt", std::ios::binary) << script;
  return test::run_program(folder / L"brindlecrew.exe", {{L"BRINDLE_DOUBLE_DIR", (folder / L"double").native()},
                                           {L"BRINDLE_DOUBLE_SCRIPT", (folder / L"double" / L"script.txt").native()},
                                           {L"BRINDLE_DOUBLE_FAIL", fail}});
}

TEST(WindowsShell, StartUpFailuresEndWith101BeforeTheRuntimeIsLaunched) {
  struct Case {
    const wchar_t* name;
    Loader loader;
    const wchar_t* fail;
    std::string error;
  };
  const std::vector<Case> table{
      {L"real loader", Loader::real, L"", kMissingRuntime},
      {L"no loader", Loader::none, L"", kMissingRuntime},
      {L"environment fails", Loader::double_, L"environment",
       "Failed to setup app: cannot create the WebView2 environment (HRESULT 0x80004005)\n"},
      {L"controller fails", Loader::double_, L"controller",
       "Failed to setup app: cannot create the web view (HRESULT 0x80004005)\n"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.error);
    const auto folder = install(c.name, c.loader, BRINDLE_MARKER_CHILD, nullptr);
    const test::ProgramRun result = play(folder, "", c.fail);
    EXPECT_EQ(result.status, 101u);
    EXPECT_EQ(result.error, c.error);
    EXPECT_FALSE(fs::exists(runtime_path(folder).parent_path() / L"launched")) << "the set-up hook ran";
    EXPECT_EQ(running_from(folder), std::vector<std::wstring>{});
  }
}

TEST(WindowsShell, WindowIsCreatedHiddenAndShownAfterTheProbe) {
  const auto folder = install(L"probe late", Loader::double_, BRINDLE_RUNTIME_SIM, "probe=late:1500\n");
  const test::ProgramRun result = play(folder, "close\n");
  EXPECT_EQ(result.status, 0u) << "closing the window ends the shell";
  EXPECT_EQ(result.error, "");
  const auto log = read_log(folder);

  const Entry* window = find(log, "window ");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->text,
            "window title=Brindlecrew client=1280x800 min-client=900x600 visible=0 maximized=0 sizing-border=1 "
            "caption=1 icon=1");
  const Entry* environment = find(log, "environment ");
  ASSERT_NE(environment, nullptr);
  EXPECT_TRUE(environment->text.ends_with("\\example.brindlecrew.brindlecrew options=0")) << environment->text;
  for (const char* setting : {"setting devtools=0", "setting context-menus=0", "setting status-bar=0",
                              "setting zoom=0", "setting accelerator-keys=0", "setting script=1",
                              "setting web-message=1"}) {
    EXPECT_NE(find(log, setting), nullptr) << setting;
  }
  EXPECT_NE(find(log, "bounds 1280x800"), nullptr) << "the web view fills the client area";

  // The window appears once the probe has been answered, 1.5 s after the
  // controller exists, and not before the set-up hook shows it.
  const Entry* created = find(log, "controller-created");
  const Entry* shown = find(log, "window-shown");
  ASSERT_NE(created, nullptr);
  ASSERT_NE(shown, nullptr);
  EXPECT_GE(shown->ms - created->ms, 1400);
  EXPECT_NE(find(log, "controller-visible 1"), nullptr);

  // The bridge script is in place before the first navigation, which goes
  // to the entry document on the own origin.
  EXPECT_LT(index_of(log, "script-added"), index_of(log, "navigate "));
  EXPECT_NE(find(log, "navigate http://brindle.localhost/index.html"), nullptr);
  EXPECT_NE(find(log, "navigation http://brindle.localhost/index.html cancelled=0"), nullptr);
  const std::string script = read_file(folder / L"double" / L"bridge-script.js");
  EXPECT_NE(script.find("window.chrome && window.chrome.webview"), std::string::npos);
  EXPECT_NE(script.find("'__brindle'"), std::string::npos);
  EXPECT_EQ(running_from(folder).size(), 0u);
}

TEST(WindowsShell, RefusedProbeEndsWith78AndShowsNoWindow) {
  const auto folder =
      install(L"probe refused", Loader::double_, BRINDLE_RUNTIME_SIM, "probe=ARTIFACT_DIGEST_MISMATCH\n");
  const test::ProgramRun result = play(folder, "close\n");
  EXPECT_EQ(result.status, 78u);
  EXPECT_EQ(result.error, "startup integrity check failed: ARTIFACT_DIGEST_MISMATCH; refusing to start\n");
  const auto log = read_log(folder);
  EXPECT_NE(find(log, "controller-created"), nullptr);
  EXPECT_EQ(find(log, "window-shown"), nullptr);
  EXPECT_EQ(find(log, "controller-visible 1"), nullptr);
  EXPECT_EQ(find(log, "navigate "), nullptr) << "the page loads only after the set-up hook";
}

TEST(WindowsShell, ServesThePageFilesStaysOnItsOriginAndComesBack) {
  const auto folder = install(L"page files", Loader::double_, BRINDLE_RUNTIME_SIM, nullptr);
  const test::ProgramRun result = play(folder,
                          "request http://brindle.localhost/\n"
                          "request http://brindle.localhost/app.js?v=1\n"
                          "request http://brindle.localhost/no/such/file\n"
                          "request http://brindle.localhost:8080/app.js\n"
                          "navigate https://elsewhere.example/\n"
                          "navigate http://brindle.localhost.elsewhere.example/\n"
                          "navigate http://brindle.localhost/about\n"
                          "process-failed 1\n"
                          "process-failed 0\n"
                          "wait-navigated 2\n"
                          "close\n");
  EXPECT_EQ(result.status, 0u);
  const auto log = read_log(folder);
  const std::string policy = [&] {
    std::string text = read_file(test::build_path(BRINDLE_PAGE_CSP));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }();
  ASSERT_FALSE(policy.empty());
  const std::string index = read_file(test::build_path(BRINDLE_PAGE_DIR) / L"index.html");
  const std::string app = read_file(test::build_path(BRINDLE_PAGE_DIR) / L"app.js");
  struct Case {
    std::string uri;
    std::string headers;
    const std::string* body;
  };
  const std::string html_headers = "Content-Type: text/html; charset=utf-8\\r\\nContent-Security-Policy: " + policy;
  const std::vector<Case> table{
      // The navigation's own document request, then the script's.
      {"http://brindle.localhost/index.html", html_headers, &index},
      {"http://brindle.localhost/", html_headers, &index},
      {"http://brindle.localhost/app.js?v=1", "Content-Type: text/javascript; charset=utf-8", &app},
      {"http://brindle.localhost/no/such/file", html_headers, &index},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.uri);
    const Entry* response = find(log, "response " + c.uri + " ");
    ASSERT_NE(response, nullptr);
    const auto body_at = response->text.find(" body=") + 6;
    const std::string body_file = response->text.substr(body_at, response->text.find(' ', body_at) - body_at);
    EXPECT_TRUE(response->text.starts_with("response " + c.uri + " status=200 ")) << response->text;
    EXPECT_TRUE(response->text.ends_with(" headers=" + c.headers)) << response->text;
    EXPECT_EQ(read_file(folder / L"double" / body_file), *c.body);
  }
  // Outside the filter: the engine is not asked.
  EXPECT_NE(find(log, "response http://brindle.localhost:8080/app.js unfiltered"), nullptr);
  EXPECT_NE(find(log, "filter http://brindle.localhost/*"), nullptr);
  // Navigation leaves the own origin never.
  EXPECT_NE(find(log, "navigation https://elsewhere.example/ cancelled=1"), nullptr);
  EXPECT_NE(find(log, "navigation http://brindle.localhost.elsewhere.example/ cancelled=1"), nullptr);
  EXPECT_NE(find(log, "navigation http://brindle.localhost/about cancelled=0"), nullptr);
  // A dead page process (kind 1: the render process exited) brings the
  // console back.
  EXPECT_LT(index_of(log, "process-failed 1"), index_of(log, "reload"));
  EXPECT_NE(find(log, "reload"), nullptr);
  // So does a dead browser process (kind 0): the web view is made anew, on
  // a new environment, and loads the console again.
  const auto after = [&](const std::string& start) {
    return std::count_if(log.begin() + static_cast<long>(index_of(log, "process-failed 0")), log.end(),
                         [&](const Entry& entry) { return entry.text.starts_with(start); });
  };
  EXPECT_EQ(after("controller-closed"), 1);
  EXPECT_EQ(after("environment-created"), 1);
  EXPECT_EQ(after("controller-created"), 1);
  EXPECT_EQ(after("script-added"), 1);
  EXPECT_EQ(after("navigate http://brindle.localhost/index.html"), 1);
  EXPECT_EQ(after("controller-visible 1"), 1) << "the shown window shows its new web view";
}

TEST(WindowsShell, AnswersOwnCallsAndRefusesOthers) {
  const auto folder = install(L"calls", Loader::double_, BRINDLE_RUNTIME_SIM, nullptr);
  const std::string own = "message http://brindle.localhost/index.html ";
  const std::string call =
      R"("command":"bridge","args":{"request":"{\"id\":\"w-1\",\"op\":\"login.status\",\"args\":{}}"}})";
  // Calls are named by their document and number. Own, from another
  // origin, with a forged token, naming an unknown command, without a name
  // (unanswerable: dropped).
  const std::string doc = "00000000000000aa.";
  const std::string script = own + doc + R"(1:{"token":"{token}",)" + call + "\n" +  //
                             "message https://elsewhere.example/ " + doc + R"(2:{"token":"{token}",)" + call +
                             "\n" +                                                                //
                             own + doc + R"(3:{"token":"0123",)" + call + "\n" +                   //
                             own + doc + R"(4:{"token":"{token}","command":"plugin:fs|read","args":{}})" + "\n" +
                             own + R"(5:{"token":"{token}",)" + call + "\n" +  //
                             own + "no number\n" +                           //
                             "wait-posted 4\nclose\n";
  const test::ProgramRun result = play(folder, script);
  EXPECT_EQ(result.status, 0u);
  EXPECT_EQ(result.error, "");
  const auto log = read_log(folder);
  std::vector<std::string> posted;
  for (const Entry& entry : log) {
    if (entry.text.starts_with("posted ")) posted.push_back(entry.text.substr(7));
  }
  // The refusals are answered at once, the bridge call once the runtime has
  // (which may be before the later messages arrive): each exactly once.
  std::vector<std::string> expected{
      R"({"brindleCall":"00000000000000aa.2","ok":false,"error":"call refused"})",
      R"({"brindleCall":"00000000000000aa.3","ok":false,"error":"call from outside the page's bridge"})",
      R"({"brindleCall":"00000000000000aa.4","ok":false,"error":"command plugin:fs|read not found"})",
      R"({"brindleCall":"00000000000000aa.1","ok":true,"value":"{\"id\":\"w-1\",\"ok\":true,\"result\":{\"state\":\"NO_KEY\"}}"})",
  };
  std::sort(posted.begin(), posted.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(posted, expected);
}

}  // namespace
}  // namespace brindle
