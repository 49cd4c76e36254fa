// The shell's program file, brindlecrew.exe, started as a user starts it:
// from a folder holding the loader beside it and the runtime in runtime\.
// With the real WebView2 loader (no WebView2 Runtime exists under Wine) and
// with a test double of the loader that behaves as WebView2 is documented to,
// records what the engine asks for and plays the page (webview2_double/).
// Every run against the double also checks that the double saw no breach of
// WebView2's contract (wrong thread, navigation before the bridge script was
// ready, text that is not JSON, a call it does not model, ...).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "shell_fixture.h"

namespace brindle {
namespace {

using test::Double;
using test::install;
using test::Loader;
using test::Log;
using test::play;
using test::read_file;
using test::running_from;
namespace fs = std::filesystem;

constexpr char kMissingRuntime[] =
    "Failed to setup app: the WebView2 Runtime is missing: install the WebView2 Runtime and start the program "
    "again\n";
// What the window shows when its web view cannot be made again.
constexpr char kStoppedNotice[] =
    "\xe6\x8e\xa7\xe5\x88\xb6\xe5\x8f\xb0\xe5\xb7\xb2\xe5\x81\x9c\xe6\xad\xa2\xef\xbc\x8c\xe4\xb8\x94\xe6\x97\xa0"
    "\xe6\xb3\x95\xe9\x87\x8d\xe6\x96\xb0\xe5\x90\xaf\xe5\x8a\xa8\xe3\x80\x82\xe8\xaf\xb7\xe5\x85\xb3\xe9\x97\xad"
    "\xe6\xad\xa4\xe7\xaa\x97\xe5\x8f\xa3\xef\xbc\x8c\xe7\x84\xb6\xe5\x90\x8e\xe9\x87\x8d\xe6\x96\xb0\xe6\x89\x93"
    "\xe5\xbc\x80 Brindlecrew\xe3\x80\x82";

const std::string kStatusRequest = R"({"id":"w-1","op":"login.status","args":{}})";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A name of the tables, ASCII only, for traces.
std::string ascii(std::wstring_view name) { return std::string(name.begin(), name.end()); }

// The fields of an "answer to=<document> call=<call> settles=<0|1> <json>" entry.
struct Answer {
  std::string to;
  std::string call;
  bool settles = false;
  std::string json;
};

std::vector<Answer> answers(const Log& log) {
  std::vector<Answer> found;
  for (const std::string& line : log.all("answer to=")) {
    Answer answer;
    const auto field = [&](const std::string& name) {
      const auto at = line.find(" " + name + "=") + name.size() + 2;
      return line.substr(at, line.find(' ', at) - at);
    };
    answer.to = field("to");
    answer.call = field("call");
    answer.settles = field("settles") == "1";
    answer.json = line.substr(line.find(" {") + 1);
    found.push_back(answer);
  }
  return found;
}

// The name of the n-th document (from 0) that the web views showed.
std::string document_name(const Log& log, std::size_t n) {
  const auto documents = log.all("document ");
  if (n >= documents.size()) return "(none)";
  return documents[n].substr(9, 16);
}

TEST(WindowsShell, StartUpFailuresEndWith101BeforeTheRuntimeIsLaunched) {
  // Failed creations are tried again from a fresh environment (three
  // attempts in all), except where the error says that cannot help.
  struct Case {
    const wchar_t* name;
    Loader loader;
    const wchar_t* fail;
    std::string error;
    std::size_t environments;  // asked of the double
  };
  const std::vector<Case> table{
      {L"real loader", Loader::real, L"", kMissingRuntime, 0},
      {L"no loader", Loader::none, L"", kMissingRuntime, 0},
      {L"environment fails", Loader::double_, L"environment@1-",
       "Failed to setup app: cannot create the WebView2 environment (HRESULT 0x80004005)\n", 3},
      {L"controller fails", Loader::double_, L"controller@1-",
       "Failed to setup app: cannot create the web view (HRESULT 0x80004005)\n", 3},
      {L"options differ", Loader::double_, L"controller@1:invalid-state",
       "Failed to setup app: cannot create the web view (HRESULT 0x8007139F)\n", 1},
      {L"script fails", Loader::double_, L"script@1-",
       "Failed to setup app: cannot add the bridge script (HRESULT 0x80004005)\n", 3},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.error);
    const auto folder = install(c.name, c.loader, BRINDLE_MARKER_CHILD, nullptr);
    const test::ProgramRun result = play(folder, "", Double{.fail = c.fail});
    EXPECT_EQ(result.status, 101u);
    EXPECT_EQ(result.error, c.error);
    EXPECT_FALSE(fs::exists(runtime_path(folder).parent_path() / L"launched")) << "the set-up hook ran";
    EXPECT_EQ(running_from(folder), std::vector<std::wstring>{});
    if (c.loader == Loader::double_) {
      const Log log(folder);
      EXPECT_EQ(log.count("environment "), c.environments);
      EXPECT_EQ(log.faults(), std::vector<std::string>{});
    }
  }
}

TEST(WindowsShell, CreationFailuresAreRetriedAndNeverEndARunningConsole) {
  struct Case {
    const wchar_t* name;
    const wchar_t* fail;
    std::string script;
    std::size_t environments;
    bool console_back;  // a page with the bridge answered a call after the failure
  };
  const std::string call_and_close = test::bridge_call(1, kStatusRequest) + "wait 1 answer\nclose\n";
  const std::vector<Case> table{
      // The first controller comes back empty: start-up goes on with a
      // fresh environment.
      {L"first creation", L"controller@1:null", call_and_close, 2, true},
      // The browser process dies; making the web view again fails at the
      // bridge script (an empty registration), then the environment comes
      // back empty: the third attempt brings the console back.
      {L"rebuild retried", L"script@2:null,environment@3:null",
       "process-failed 0\nwait 2 document \n" + call_and_close, 4, true},
      // Every attempt fails: the window says so, and the process runs on
      // until the user closes it.
      {L"rebuild fails", L"environment@2-", "process-failed 0\nwait 3 environment-failed\ndescribe-window\nclose\n",
       4, false},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(ascii(c.name));
    const auto folder = install(c.name, Loader::double_, BRINDLE_RUNTIME_SIM, nullptr);
    const test::ProgramRun result = play(folder, c.script, Double{.fail = c.fail});
    EXPECT_EQ(result.status, 0u) << "closing the window ends the shell";
    EXPECT_EQ(result.error, "");
    const Log log(folder);
    EXPECT_EQ(log.count("environment "), c.environments);
    EXPECT_NE(log.find("window-shown"), nullptr);
    EXPECT_EQ(log.faults(), std::vector<std::string>{});
    const auto settled = answers(log);
    if (c.console_back) {
      ASSERT_EQ(settled.size(), 1u);
      EXPECT_TRUE(settled[0].settles);
      EXPECT_TRUE(contains(settled[0].json, R"(\"id\":\"w-1\",\"ok\":true)")) << settled[0].json;
    } else {
      EXPECT_EQ(settled.size(), 0u);
      const std::string window = log.all("window title=").back();
      EXPECT_TRUE(window.ends_with(std::string(" notice=") + kStoppedNotice)) << window;
    }
  }
}

TEST(WindowsShell, WindowIsCreatedHiddenAndShownAfterTheProbe) {
  const auto folder = install(L"probe late", Loader::double_, BRINDLE_RUNTIME_SIM, "probe=late:1500\n");
  // Variables with which another program could point the loader elsewhere
  // or open the page to a debugger: the shell removes them (the names'
  // letter case does not matter to Windows).
  const Double hostile{.environment = {{L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"--remote-debugging-port=9222"},
                                       {L"WEBVIEW2_USER_DATA_FOLDER", L"C:\\elsewhere"},
                                       {L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"C:\\other-browser"},
                                       {L"webview2_pipe_for_script_debugger", L"brindle"},
                                       {L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", L"1"}}};
  const test::ProgramRun result =
      play(folder, "move 30 20\nminimize\nrestore\ncontext-menu editable\ncontext-menu page\nclose\n", hostile);
  EXPECT_EQ(result.status, 0u) << "closing the window ends the shell";
  EXPECT_EQ(result.error, "");
  const Log log(folder);
  EXPECT_EQ(log.faults(), std::vector<std::string>{});

  const test::Entry* window = log.find("window ");
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->text.starts_with("window title=Brindlecrew client=1280x800 ")) << window->text;
  EXPECT_TRUE(contains(window->text, " min-client=900x600 visible=0 maximized=0 minimized=0 sizing-border=1 "
                                     "caption=1 icon=1 background=system"))
      << window->text;
  EXPECT_NE(log.find("loader-variables none"), nullptr);
  const test::Entry* environment = log.find("environment 1 ");
  ASSERT_NE(environment, nullptr);
  EXPECT_TRUE(environment->text.starts_with("environment 1 browser-folder= arguments= options=0 data-folder="))
      << environment->text;
  EXPECT_TRUE(environment->text.ends_with("\\example.brindlecrew.brindlecrew")) << environment->text;
  EXPECT_NE(log.find("filter http://brindle.localhost/* context=0 sources=all"), nullptr);
  EXPECT_NE(log.find("bounds 1280x800"), nullptr) << "the web view fills the client area";

  // The page's document, made after every setting was in place: no
  // developer tools, status bar, zoom, browser keys, autofill or swipe
  // navigation; the context menu on, for its edit commands.
  const test::Entry* document = log.find("document ");
  ASSERT_NE(document, nullptr);
  EXPECT_TRUE(contains(document->text, " uri=http://brindle.localhost/index.html bridge=1 settings="
                                       "accelerator-keys:0,autofill:0,context-menus:1,devtools:0,"
                                       "password-autosave:0,pinch-zoom:0,script:1,status-bar:0,swipe:0,"
                                       "web-message:1,zoom:0"))
      << document->text;
  EXPECT_LT(log.index_of("script-ready"), log.index_of("navigate ")) << "the page loads once the bridge is ready";
  const std::string script = read_file(folder / L"double" / L"bridge-script.js");
  EXPECT_NE(script.find("window.chrome && window.chrome.webview"), std::string::npos);
  EXPECT_NE(script.find("'__brindle'"), std::string::npos);

  // The window appears once the probe has been answered, 1.5 s after the
  // controller exists, and not before the set-up hook shows it; its web
  // view with it.
  const test::Entry* created = log.find("controller-created");
  const test::Entry* shown = log.find("window-shown");
  ASSERT_NE(created, nullptr);
  ASSERT_NE(shown, nullptr);
  EXPECT_GE(shown->ms - created->ms, 1400);
  // The set-up hook waited for the probe outside every WebView2 handler.
  EXPECT_EQ(log.all("slow-handler"), std::vector<std::string>{});
  EXPECT_EQ(log.index_of("controller-visible 0"), log.index_of("controller-visible")) << "hidden until shown";
  EXPECT_LT(log.index_of("window-shown"), log.index_of("controller-visible 1"));

  // Moves reach the controller; a minimised window hides its web view and
  // a restored one shows it again.
  EXPECT_LT(log.index_of("parent-moved", log.index_of("move")), log.index_of("minimize"));
  EXPECT_LT(log.index_of("controller-visible 0", log.index_of("minimize")), log.index_of("restore"));
  EXPECT_LT(log.index_of("controller-visible 1", log.index_of("restore")), log.entries().size());

  // The context menu offers cut, copy, paste and select all, and nothing
  // on the page away from text.
  EXPECT_NE(log.find("context-menu shown cut,copy,paste,selectAll"), nullptr);
  EXPECT_NE(log.find("context-menu handled-by-host"), nullptr);

  // Ending: each controller is closed before the process goes.
  EXPECT_LT(log.index_of("controller-closed", log.index_of("close")), log.entries().size());
  EXPECT_EQ(running_from(folder).size(), 0u);
}

TEST(WindowsShell, RefusedProbeEndsWith78AndShowsNoWindow) {
  const auto folder =
      install(L"probe refused", Loader::double_, BRINDLE_RUNTIME_SIM, "probe=ARTIFACT_DIGEST_MISMATCH\n");
  const test::ProgramRun result = play(folder, "close\n");
  EXPECT_EQ(result.status, 78u);
  EXPECT_EQ(result.error, "startup integrity check failed: ARTIFACT_DIGEST_MISMATCH; refusing to start\n");
  const Log log(folder);
  EXPECT_NE(log.find("controller-created"), nullptr);
  EXPECT_EQ(log.find("window-shown"), nullptr);
  EXPECT_EQ(log.find("controller-visible 1"), nullptr);
  EXPECT_EQ(log.find("navigate "), nullptr) << "the page loads only after the set-up hook";
  EXPECT_EQ(log.faults(), std::vector<std::string>{});
}

TEST(WindowsShell, ServesThePageFilesStaysOnItsOriginAndComesBack) {
  const auto folder = install(L"page files", Loader::double_, BRINDLE_RUNTIME_SIM, nullptr);
  const std::string refused_call = R"(message {doc}.9:{"token":"0123","command":"bridge","args":{}})" "\n";
  const test::ProgramRun result = play(
      folder,
      "request http://brindle.localhost/\n"
      "request http://brindle.localhost/app.js?v=1\n"
      "request http://brindle.localhost/no/such/file\n"
      "request HTTP://Brindle.LocalHost:80/app.css#top\n"
      "request http://brindle.localhost/app.js?worker service-worker\n"
      "request http://brindle.localhost:8080/app.js\n"
      "request https://brindle.localhost/app.js\n"
      "navigate https://elsewhere.example/\n"
      "navigate http://brindle.localhost.elsewhere.example/\n"
      "navigate http://brindle.localhost/about\n"
      // A dead page process: the page is loaded again.
      "process-failed 1\n"
      "wait 4 document \n"
      // Reports of an unresponsive page, broken by a message from it: no
      // reload; three in a row: one.
      "process-failed 2\nprocess-failed 2\n" +
          refused_call +
          "process-failed 2\nprocess-failed 2\nnote third in a row\nprocess-failed 2\nwait 5 document \n"
          // A dead browser process: new web views on a new environment.
          "process-failed 0\nwait 6 document \nclose\n");
  EXPECT_EQ(result.status, 0u);
  const Log log(folder);
  EXPECT_EQ(log.faults(), std::vector<std::string>{});
  const std::string policy = [&] {
    std::string text = read_file(test::build_path(BRINDLE_PAGE_CSP));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }();
  ASSERT_FALSE(policy.empty());
  const std::string index = read_file(test::build_path(BRINDLE_PAGE_DIR) / L"index.html");
  const std::string app = read_file(test::build_path(BRINDLE_PAGE_DIR) / L"app.js");
  const std::string css = read_file(test::build_path(BRINDLE_PAGE_DIR) / L"app.css");
  struct Case {
    std::string uri;
    std::string headers;
    const std::string* body;
  };
  const std::string html_headers = "Content-Type: text/html; charset=utf-8\\r\\nContent-Security-Policy: " + policy;
  const std::string script_headers = "Content-Type: text/javascript; charset=utf-8";
  const std::vector<Case> table{
      // The navigation's own document request, then the script's.
      {"http://brindle.localhost/index.html", html_headers, &index},
      {"http://brindle.localhost/", html_headers, &index},
      {"http://brindle.localhost/app.js?v=1", script_headers, &app},
      {"http://brindle.localhost/no/such/file", html_headers, &index},
      // The browser asks with the canonical address (no default port, no
      // fragment, lower case).
      {"HTTP://Brindle.LocalHost:80/app.css#top", "Content-Type: text/css; charset=utf-8", &css},
      // Workers' requests are the engine's too.
      {"http://brindle.localhost/app.js?worker", script_headers, &app},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.uri);
    const test::Entry* response = log.find("response " + c.uri + " ");
    ASSERT_NE(response, nullptr);
    const auto body_at = response->text.find(" body=") + 6;
    const std::string body_file = response->text.substr(body_at, response->text.find(' ', body_at) - body_at);
    EXPECT_TRUE(response->text.starts_with("response " + c.uri + " status=200 ")) << response->text;
    EXPECT_TRUE(response->text.ends_with(" headers=" + c.headers)) << response->text;
    EXPECT_EQ(read_file(folder / L"double" / body_file), *c.body);
  }
  // Outside the filter: the engine is not asked.
  EXPECT_NE(log.find("response http://brindle.localhost:8080/app.js unfiltered"), nullptr);
  EXPECT_NE(log.find("response https://brindle.localhost/app.js unfiltered"), nullptr);
  // Navigation leaves the own origin never.
  EXPECT_NE(log.find("navigation https://elsewhere.example/ cancelled=1"), nullptr);
  EXPECT_NE(log.find("navigation http://brindle.localhost.elsewhere.example/ cancelled=1"), nullptr);
  EXPECT_NE(log.find("navigation http://brindle.localhost/about cancelled=0"), nullptr);

  // A dead page process (kind 1: the render process exited, an error page
  // shows) brings the console back.
  const std::size_t dead = log.index_of("process-failed 1");
  EXPECT_LT(log.index_of("reload", dead), log.index_of("process-failed 2"));
  const auto after_reload = log.all("document ", log.index_of("reload", dead));
  ASSERT_FALSE(after_reload.empty());
  EXPECT_TRUE(contains(after_reload[0], " bridge=1 ")) << after_reload[0];

  // Unresponsive (kind 2): five reports, the third and fourth after the
  // page sent a message; only the fifth, the third in a row, reloads.
  const std::size_t first_report = log.index_of("process-failed 2");
  const std::size_t third_in_a_row = log.index_of("process-failed 2", log.index_of("note third in a row"));
  EXPECT_EQ(log.count("reload", first_report), 1u);
  EXPECT_GT(log.index_of("reload", first_report), third_in_a_row);

  // A dead browser process (kind 0): the web view is made anew, on a new
  // environment, and loads the console again.
  const std::size_t gone = log.index_of("process-failed 0");
  EXPECT_EQ(log.count("webview-closed", gone), 1u);
  EXPECT_EQ(log.count("environment-created", gone), 1u);
  EXPECT_EQ(log.count("controller-created", gone), 1u);
  EXPECT_EQ(log.count("script-added", gone), 1u);
  EXPECT_EQ(log.count("navigate http://brindle.localhost/index.html", gone), 1u);
  EXPECT_EQ(log.count("controller-visible 1", gone), 1u) << "the shown window shows its new web view";
  const auto rebuilt = log.all("document ", gone);
  ASSERT_EQ(rebuilt.size(), 1u);
  EXPECT_TRUE(contains(rebuilt[0], " bridge=1 ")) << rebuilt[0];
}

TEST(WindowsShell, AnswersOwnCallsAndRefusesOthers) {
  const auto folder = install(L"calls", Loader::double_, BRINDLE_RUNTIME_SIM, nullptr);
  const std::string call = R"("command":"bridge","args":{"request":")" + test::quoted(kStatusRequest) + "\"}}";
  // Calls are named by their document and number. Own, from another
  // origin, with a forged token, naming an unknown command; then, dropped
  // as they cannot be answered: a bare number, no number, no string.
  const std::string script = "message {doc}.1:{\"token\":\"{token}\"," + call + "\n" +
                             "message-as https://elsewhere.example/ {doc}.2:{\"token\":\"{token}\"," + call + "\n" +
                             "message {doc}.3:{\"token\":\"0123\"," + call + "\n" +
                             R"(message {doc}.4:{"token":"{token}","command":"plugin:fs|read","args":{}})" "\n" +
                             "message 5:{\"token\":\"{token}\"," + call + "\n" +
                             "message no number\n" +
                             R"(message-json {"token":"{token}"})" "\n" +
                             "wait 4 answer\nclose\n";
  const test::ProgramRun result = play(folder, script);
  EXPECT_EQ(result.status, 0u);
  EXPECT_EQ(result.error, "");
  const Log log(folder);
  EXPECT_EQ(log.faults(), std::vector<std::string>{});
  const std::string doc = document_name(log, 0);
  // The refusals are answered at once, the bridge call once the runtime has
  // (which may be before the later messages arrive): each exactly once,
  // each settling its own call.
  std::vector<std::string> got;
  for (const Answer& answer : answers(log)) {
    EXPECT_EQ(answer.to, doc);
    EXPECT_TRUE(answer.settles) << answer.json;
    got.push_back(answer.json);
  }
  std::vector<std::string> expected{
      R"({"brindleCall":")" + doc + R"(.2","ok":false,"error":"call refused"})",
      R"({"brindleCall":")" + doc + R"(.3","ok":false,"error":"call from outside the page's bridge"})",
      R"({"brindleCall":")" + doc + R"(.4","ok":false,"error":"command plugin:fs|read not found"})",
      R"({"brindleCall":")" + doc +
          R"(.1","ok":true,"value":"{\"id\":\"w-1\",\"ok\":true,\"result\":{\"state\":\"NO_KEY\"}}"})",
  };
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
  EXPECT_EQ(log.count("posted "), 4u);
}

TEST(WindowsShell, StartedWithoutStandardHandlesThePageWorks) {
  // As from the desktop: no standard input, output or error, no console.
  const auto folder = install(L"no handles", Loader::double_, BRINDLE_RUNTIME_SIM, nullptr);
  const std::string script = test::bridge_call(1, kStatusRequest) + "wait 1 answer\nclose\n";
  Double setup;
  setup.no_standard_handles = true;
  const test::ProgramRun result = play(folder, script, setup);
  EXPECT_EQ(result.status, 0u);
  const Log log(folder);
  EXPECT_EQ(log.faults(), std::vector<std::string>{});
  const std::string doc = document_name(log, 0);
  const std::vector<Answer> got = answers(log);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].json, R"({"brindleCall":")" + doc +
                             R"(.1","ok":true,"value":"{\"id\":\"w-1\",\"ok\":true,\"result\":{\"state\":\"NO_KEY\"}}"})");
}

TEST(WindowsShell, AnAnswerSettlesOnlyTheCallOfItsDocument) {
  // A call of the page is in flight when its process dies; the reloaded
  // page's first call has the same number and is still waiting when the
  // first one's answer comes. That answer is delivered to the new document,
  // which must not take it for its own call.
  const auto folder = install(L"documents", Loader::double_, BRINDLE_RUNTIME_SIM, nullptr);
  const test::ProgramRun result =
      play(folder, test::bridge_call(1, R"({"id":"old","op":"sim.late","args":{"ms":1000}})") +
                       "process-failed 1\nwait 3 document \n" +
                       test::bridge_call(1, R"({"id":"new","op":"sim.late","args":{"ms":2500}})") +
                       "wait 2 answer\nclose\n");
  EXPECT_EQ(result.status, 0u);
  const Log log(folder);
  EXPECT_EQ(log.faults(), std::vector<std::string>{});
  const std::string before = document_name(log, 0);
  const std::string after = document_name(log, 2);  // after the error page
  const auto got = answers(log);
  ASSERT_EQ(got.size(), 2u);
  // Both reach the document shown; the old one names its own document and
  // settles nothing there, the new one settles the waiting call.
  EXPECT_EQ(got[0].to, after);
  EXPECT_TRUE(contains(got[0].json, R"(\"id\":\"old\")")) << got[0].json;
  EXPECT_EQ(got[0].call, before + ".1");
  EXPECT_FALSE(got[0].settles);
  EXPECT_EQ(got[1].to, after);
  EXPECT_TRUE(contains(got[1].json, R"(\"id\":\"new\")")) << got[1].json;
  EXPECT_EQ(got[1].call, after + ".1");
  EXPECT_TRUE(got[1].settles);
}

TEST(WindowsShell, PathsTheConsoleRarelyTakesFollowTheDocumentation) {
  const auto folder = install(L"rare paths", Loader::double_, BRINDLE_RUNTIME_SIM, nullptr);
  std::string script =
      "new-window https://elsewhere.example/\n"
      "new-window http://brindle.localhost/index.html\n"
      "permission 1 http://brindle.localhost/\n"
      "permission 6 http://brindle.localhost/\n"
      "permission 3 https://elsewhere.example/\n"
      "frame-navigate http://brindle.localhost/about\n"
      "frame-navigate https://elsewhere.example/\n"
      "frame-navigate about:blank\n"
      "message-json {\"not\":\"a string\"}\n";
  for (int kind = 3; kind <= 9; ++kind) script += "process-failed " + std::to_string(kind) + "\n";
  // A call dropped by a dead page.
  script += test::bridge_call(1, R"({"id":"dropped","op":"sim.late","args":{"ms":800}})") +
            "process-failed 1\nwait 3 document \nwait 1 answer\n"
            // The double's own check: a call from another thread is a fault.
            "post-from-worker\nclose\n";
  const test::ProgramRun result = play(folder, script);
  EXPECT_EQ(result.status, 0u);
  EXPECT_EQ(result.error, "");
  const Log log(folder);
  EXPECT_EQ(log.faults(), std::vector<std::string>{"fault wrong-thread ICoreWebView2::PostWebMessageAsJson"});
  // What each path must come to.
  const std::vector<std::string> table{
      "new-window https://elsewhere.example/ handled",
      "new-window http://brindle.localhost/index.html handled",
      "permission 1 http://brindle.localhost/ state=deny",
      "permission 6 http://brindle.localhost/ state=deny",
      "permission 3 https://elsewhere.example/ state=deny",
      "frame-navigation http://brindle.localhost/about cancelled=0",
      "frame-navigation https://elsewhere.example/ cancelled=1",
      "frame-navigation about:blank cancelled=1",
  };
  for (const std::string& line : table) EXPECT_NE(log.find(line), nullptr) << line;
  // The other kinds of failed processes recover by themselves: neither a
  // reload nor new web views.
  const std::size_t others = log.index_of("process-failed 3");
  const std::size_t dead_page = log.index_of("process-failed 1");
  EXPECT_EQ(log.index_of("reload", others), log.index_of("reload", dead_page));
  EXPECT_EQ(log.count("environment ", others), 0u);
  // The value that is no string got no answer; the dropped call's answer
  // reaches the reloaded page, which settles nothing with it.
  const auto got = answers(log);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(contains(got[0].json, R"(\"id\":\"dropped\")")) << got[0].json;
  EXPECT_FALSE(got[0].settles);
}

TEST(WindowsShell, OlderRuntimesKeepThePageAndItsLimits) {
  // A runtime without the newer interfaces: what the engine asks of them
  // falls back or is left out, and the console works all the same. In every
  // row: the page is served with the bridge, a call is answered, and the
  // engine calls nothing the runtime lacks (the double logs such calls as
  // faults).
  struct Case {
    const wchar_t* version;
    std::string filter;       // the request sources the filter covers
    bool worker_requests;     // a shared worker's requests reach the engine
    std::string menu;         // the context menu on selected text
    bool autofill_and_swipe;  // the settings exist and are off
    bool browser_keys;
  };
  const std::string edit_menu = "context-menu shown cut,copy,paste,selectAll";
  const std::vector<Case> table{
      {L"1.0.2210.55", "sources=document", false, edit_menu, true, true},
      {L"1.0.1150.38", "sources=document", false, "context-menu none", true, true},
      {L"1.0.705.50", "sources=document", false, "context-menu none", false, false},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(ascii(c.version));
    const auto folder = install(std::wstring(L"runtime ") + c.version, Loader::double_, BRINDLE_RUNTIME_SIM, nullptr);
    const test::ProgramRun result = play(folder,
                                         "request http://brindle.localhost/app.js shared-worker\n" +
                                             test::bridge_call(1, kStatusRequest) +
                                             "context-menu editable\nwait 1 answer\nclose\n",
                                         Double{.runtime = c.version});
    EXPECT_EQ(result.status, 0u);
    EXPECT_EQ(result.error, "");
    const Log log(folder);
    EXPECT_EQ(log.faults(), std::vector<std::string>{});
    EXPECT_NE(log.find("runtime " + ascii(c.version)), nullptr);
    EXPECT_NE(log.find("filter http://brindle.localhost/* context=0 " + c.filter), nullptr);
    EXPECT_NE(log.find("response http://brindle.localhost/index.html status=200 "), nullptr);
    EXPECT_EQ(log.find("response http://brindle.localhost/app.js status=200 ") != nullptr, c.worker_requests);
    EXPECT_NE(log.find(c.menu), nullptr);
    EXPECT_EQ(log.find("setting autofill=0") != nullptr, c.autofill_and_swipe);
    EXPECT_EQ(log.find("setting swipe=0") != nullptr, c.autofill_and_swipe);
    EXPECT_EQ(log.find("setting accelerator-keys=0") != nullptr, c.browser_keys);
    EXPECT_NE(log.find("setting devtools=0"), nullptr);
    const auto got = answers(log);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].settles);
    EXPECT_TRUE(contains(got[0].json, R"(\"id\":\"w-1\",\"ok\":true)")) << got[0].json;
  }
}

TEST(WindowsShell, RecoveryIsBoundedAndEndsInTheNotice) {
  // Processes that fail again after every recovery: the engine reloads the
  // page a few times, makes its web views anew from a fresh environment a
  // few times, then shows the notice, and tries nothing more. A new
  // environment is made only once the old browser process has exited
  // (BrowserProcessExited, whichever side of ProcessFailed it comes), or,
  // on a runtime without that event, after a pause: the double fails an
  // environment made on the folder of a failed browser process that is still
  // exiting.
  struct Case {
    const wchar_t* name;
    std::string script;
    const wchar_t* runtime;
    std::size_t reloads;
    std::size_t environments;
  };
  const std::string stopped = "describe-window\nclose\n";
  const std::vector<Case> table{
      // The page's render process exits after every load.
      {L"page dies after each load", "fail-each-document 1\nwait 3 controller-closed\n" + stopped, L"", 3, 3},
      // The page hangs after every load (reported again and again).
      {L"page hangs after each load", "fail-each-document 2\nwait 3 controller-closed\n" + stopped, L"", 3, 3},
      // The browser process fails, three times; its exit is reported after
      // and before the web views hear of the failure.
      {L"browser keeps failing",
       "process-failed 0\nwait 2 document \nprocess-failed 0 exited-first\nwait 3 document \n"
       "process-failed 0\nwait 3 browser-process-exited\n" + stopped,
       L"", 0, 3},
      {L"browser keeps failing, no exit event",
       "process-failed 0\nwait 2 document \nprocess-failed 0\nwait 3 document \nprocess-failed 0\n"
       "wait 3 webview-closed\n" + stopped,
       L"1.0.864.35", 0, 3},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(ascii(c.name));
    const auto folder = install(c.name, Loader::double_, BRINDLE_RUNTIME_SIM, nullptr);
    const test::ProgramRun result = play(folder, c.script, Double{.runtime = c.runtime});
    EXPECT_EQ(result.status, 0u);
    EXPECT_EQ(result.error, "");
    const Log log(folder);
    EXPECT_EQ(log.faults(), std::vector<std::string>{});
    EXPECT_EQ(log.count("reload"), c.reloads);
    EXPECT_EQ(log.count("environment-created"), c.environments);
    EXPECT_EQ(log.count("environment-failed"), 0u) << "a new environment waits for the old browser's exit";
    const std::string window = log.all("window title=").back();
    EXPECT_TRUE(window.ends_with(std::string(" notice=") + kStoppedNotice)) << window;
    // A rebuilt web view gets the keyboard when its window is the active
    // one (which another test's window may be, on the shared display), and
    // only then.
    const std::size_t rebuilt = log.index_of("controller-created", log.index_of("controller-created") + 1);
    const std::size_t load = log.index_of("navigate ", rebuilt);
    ASSERT_LT(load + 1, log.entries().size());
    const bool active = log.entries()[load].text.ends_with(" active=1");
    EXPECT_EQ(log.entries()[load + 1].text == "focus", active) << log.entries()[load].text;
  }
}

TEST(WindowsShell, EndingTheSessionClosesTheWebViews) {
  // Logging off: Windows asks, then ends the session; the controllers are
  // closed, as on a normal close, and the shell ends with status 0.
  const auto folder = install(L"log off", Loader::double_, BRINDLE_RUNTIME_SIM, nullptr);
  const test::ProgramRun result = play(folder, test::bridge_call(1, kStatusRequest) + "wait 1 answer\nend-session\n");
  EXPECT_EQ(result.status, 0u);
  EXPECT_EQ(result.error, "");
  const Log log(folder);
  EXPECT_EQ(log.faults(), std::vector<std::string>{});
  EXPECT_NE(log.find("query-end-session yes"), nullptr);
  EXPECT_LT(log.index_of("controller-closed", log.index_of("end-session")), log.entries().size());
  EXPECT_EQ(log.find("session-ended still-running"), nullptr) << "the shell ends within WM_ENDSESSION";
  EXPECT_EQ(running_from(folder).size(), 0u);
}

}  // namespace
}  // namespace brindle
