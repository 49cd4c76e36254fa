// A test double of the WebView2 loader (WebView2Loader.dll), built in the
// test tree only and never shipped. It implements the part of the SDK's
// interfaces that the shell's engine uses, compiled against the real
// WebView2.h (through generated stubs), behaves as Microsoft's WebView2
// reference (SDK 1.0.2903.40) documents it, and plays the page.
//
// What it holds the engine to, each with the documented behaviour it models:
// - Threads. WebView2 objects are single-threaded: the environment must be
//   created on a thread whose COM apartment is single-threaded
//   (CO_E_NOTINITIALIZED without COM, RPC_E_CHANGED_MODE in a multithreaded
//   one), and every later call must come from that thread. A call from any
//   other thread is logged as a fault and refused with RPC_E_WRONG_THREAD.
// - Completions and events arrive later, through that thread's message loop,
//   never inside the call that caused them. A completion handler that keeps
//   the thread for a quarter of a second or more is logged (slow-handler).
// - The document-created script is ready only once its completion has run
//   (which comes a while after the call), and it is put only into
//   navigations that start after that; a document made after the script was
//   asked for but before it was ready is a fault.
// - Every navigation (Navigate, Reload, a page's own) raises
//   NavigationStarting and, unless cancelled, makes a new document with a
//   name of its own. PostWebMessageAsJson delivers asynchronously to the
//   document shown at delivery; a document committed in between discards the
//   message. Text that is not JSON is refused (E_INVALIDARG, a fault).
// - Close (and the browser process's exit) closes the web view: every event
//   handler is released, later calls fail with ERROR_INVALID_STATE.
// - A failed process is reported to each web view it served
//   (ProcessFailed): a dead browser process closes them all; a dead page
//   process is replaced, and an error page stands in for the document.
// - A browser process that failed, or whose last web view was closed,
//   exits: the environment raises BrowserProcessExited (runtimes from
//   1.0.992.28, ICoreWebView2Environment5) once it has released the user
//   data folder, a while after the failure, or before the web views hear of
//   the failure when the test asks for that order. Until a failed one has
//   exited, a new environment on the folder fails with ERROR_INVALID_STATE
//   (the race the process-related events page describes).
// - The default context menu shows only while AreDefaultContextMenusEnabled
//   is on; ContextMenuRequested may change it or take it over.
// - Settings take effect from the next navigation; each document records
//   those it was made with.
// - WebResourceRequested fires only for requests that a filter matches:
//   the filter's wildcard (* and ?, \ escapes them) against the whole
//   normalised URI without its fragment, its resource context, and its
//   request sources (the deprecated AddWebResourceRequestedFilter covers
//   the document's own requests only).
// - The loader reads the WEBVIEW2_* variables of the process environment:
//   the user data folder and browser folder they name replace the arguments,
//   extra browser arguments are appended.
// - An older WebView2 Runtime (BRINDLE_DOUBLE_RUNTIME) answers
//   QueryInterface only for the interfaces it had.
// - A call the double does not model is a fault (make_stubs.py).
// It also watches the engine's window by its messages (a thread hook), not
// by polling: "window-shown" is logged as the window becomes visible.
//
// The test talks to it through the environment:
// - BRINDLE_DOUBLE_DIR names a folder; the double appends to log.txt there
//   one line per thing the engine asked for or answered, each prefixed with
//   the milliseconds since the environment was first asked for, and writes
//   the body of every served response to body-<n>. A line "fault ..." is a
//   breach of WebView2's contract.
// - BRINDLE_DOUBLE_RUNTIME: the runtime version to play (kRuntimes), the
//   newest by default.
// - BRINDLE_DOUBLE_FAIL: creation steps that fail, "step@from[-[to]][:kind]"
//   separated by commas. Steps: environment, controller, script (the
//   document-created script's registration), counted from 1 over the run;
//   kinds: fail (E_FAIL, the default), invalid-state
//   (HRESULT_FROM_WIN32(ERROR_INVALID_STATE)), null (success without the
//   object, or an empty script id).
// - BRINDLE_DOUBLE_SCRIPT names a file of actions, one a line, played in
//   order once the first document exists:
//     request <uri> [document|shared-worker|service-worker]
//     navigate <uri>            the page navigates its top frame
//     frame-navigate <uri>      a frame of the page navigates
//     new-window <uri>          the page opens a window (window.open)
//     permission <kind> <uri>   a permission request (PERMISSION_KIND number)
//     process-failed <kind> [exited-first]
//                               a process failed (PROCESS_FAILED_KIND
//                               number); for the browser process (0),
//                               exited-first raises BrowserProcessExited
//                               before ProcessFailed rather than after
//     fail-each-document <kind> from now on, the render process of every
//                               new document fails (1: exits, 2: stops
//                               responding, reported again and again)
//     end-session               Windows ends the session (log off):
//                               WM_QUERYENDSESSION, then WM_ENDSESSION
//     message <text>            the page posts the string <text>; {doc} is
//                               the document's name, {token} the bridge
//                               script's call token
//     message-as <source> <text>  the same, as a document of <source> would
//     message-json <json>       the page posts a value that is no string
//     context-menu page|editable  the user asks for the context menu
//     post-from-worker          a worker thread posts a message (a check of
//                               the double itself: it must log a fault)
//     minimize, restore, move <dx> <dy>, dpi-changed <dpi>
//     describe-window           logs the window as it is now
//     note <text>               logs "note <text>", a mark for the test
//     wait <count> <prefix>     waits until <count> log lines start with
//                               <prefix> (a fault after 20 s)
//     close                     sends WM_CLOSE to the window
#include <windows.h>
#include <objbase.h>
#include <shlwapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "com.h"
#include "webview2_stubs.h"

namespace brindle::webview2_double {
namespace {

using host::com::narrow;
using host::com::Object;
using host::com::Ptr;
using host::com::wide;

constexpr UINT kRun = WM_APP + 7;
constexpr UINT_PTR kWaitTimer = 1;
constexpr UINT_PTR kFirstDelayTimer = 100;  // and up: Stage::post_after
// From a browser process's failure, or its last web view's close, to its
// exit with every process and the user data folder released.
constexpr int kBrowserExitMs = 300;
const HRESULT kInvalidState = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
using Json = nlohmann::json;

void play_script();

// The runtimes the double can play: which interfaces each answers. The
// newest of every family that the engine may ask for, with the release that
// introduced it: ICoreWebView2_22 1.0.2365.46, ICoreWebView2_11 1.0.1185.39,
// ICoreWebView2Settings6 1.0.992.28, Settings4 and 5 1.0.902.49, Settings3
// 1.0.864.35, ICoreWebView2Controller2 1.0.774.44.
struct Runtime {
  const char* version;
  int webview;     // ICoreWebView2 ... ICoreWebView2_<n> (the double models up to 22)
  int settings;    // ICoreWebView2Settings ... Settings<n> (up to 6)
  int controller;  // ICoreWebView2Controller ... Controller<n> (up to 2)
  int environment;  // ICoreWebView2Environment ... Environment<n> (5, from 1.0.992.28, or 1)
};
constexpr Runtime kRuntimes[] = {
    {"1.0.2903.40", 22, 6, 2, 5},
    {"1.0.2210.55", 21, 6, 2, 5},
    {"1.0.1150.38", 10, 6, 2, 5},
    {"1.0.864.35", 3, 3, 2, 1},
    {"1.0.705.50", 2, 1, 1, 1},
};

const IID* const kWebViewIids[] = {
    &IID_ICoreWebView2,    &IID_ICoreWebView2_2,  &IID_ICoreWebView2_3,  &IID_ICoreWebView2_4,
    &IID_ICoreWebView2_5,  &IID_ICoreWebView2_6,  &IID_ICoreWebView2_7,  &IID_ICoreWebView2_8,
    &IID_ICoreWebView2_9,  &IID_ICoreWebView2_10, &IID_ICoreWebView2_11, &IID_ICoreWebView2_12,
    &IID_ICoreWebView2_13, &IID_ICoreWebView2_14, &IID_ICoreWebView2_15, &IID_ICoreWebView2_16,
    &IID_ICoreWebView2_17, &IID_ICoreWebView2_18, &IID_ICoreWebView2_19, &IID_ICoreWebView2_20,
    &IID_ICoreWebView2_21, &IID_ICoreWebView2_22};
const IID* const kSettingsIids[] = {&IID_ICoreWebView2Settings,  &IID_ICoreWebView2Settings2,
                                    &IID_ICoreWebView2Settings3, &IID_ICoreWebView2Settings4,
                                    &IID_ICoreWebView2Settings5, &IID_ICoreWebView2Settings6};
const IID* const kControllerIids[] = {&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2};
const IID* const kEnvironmentIids[] = {&IID_ICoreWebView2Environment, &IID_ICoreWebView2Environment2,
                                       &IID_ICoreWebView2Environment3, &IID_ICoreWebView2Environment4,
                                       &IID_ICoreWebView2Environment5};

template <std::size_t N>
std::vector<const IID*> first(const IID* const (&iids)[N], int count) {
  return std::vector<const IID*>(iids, iids + std::min<std::size_t>(N, static_cast<std::size_t>(count)));
}

template <class T, class... Args>
Ptr<T> make(Args&&... args) {
  return Ptr<T>::adopt(new T(std::forward<Args>(args)...));
}

LPWSTR co_string(std::string_view text) {
  const std::wstring value = wide(text);
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((value.size() + 1) * sizeof(wchar_t)));
  if (out != nullptr) std::copy(value.c_str(), value.c_str() + value.size() + 1, out);
  return out;
}

std::string text_of(LPCWSTR text) { return text == nullptr ? std::string() : narrow(text); }

std::string escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out.push_back(c);
  }
  return out;
}

std::string environment_variable(const wchar_t* name) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(name, value.data(), size);
  value.resize(length);
  return narrow(value);
}

// A failure planned for the n-th call of a creation step.
struct PlannedFailure {
  std::string step;
  int from = 1;
  int to = 1;  // INT_MAX: every later call
  std::string kind = "fail";
};

std::vector<PlannedFailure> parse_failures(const std::string& text) {
  std::vector<PlannedFailure> plan;
  std::istringstream items(text);
  for (std::string item; std::getline(items, item, ',');) {
    if (item.empty()) continue;
    PlannedFailure failure;
    const auto at = item.find('@');
    const auto colon = item.find(':');
    failure.step = item.substr(0, std::min(at, colon));
    if (colon != std::string::npos) failure.kind = item.substr(colon + 1);
    if (at != std::string::npos) {
      const std::string range = item.substr(at + 1, colon == std::string::npos ? std::string::npos : colon - at - 1);
      const auto dash = range.find('-');
      failure.from = std::stoi(range.substr(0, dash));
      failure.to = dash == std::string::npos          ? failure.from
                   : dash + 1 == range.size() ? INT_MAX
                                              : std::stoi(range.substr(dash + 1));
    }
    plan.push_back(failure);
  }
  return plan;
}

class View;

// What the double shares across its objects: the log, the configuration, the
// script, and the message window on the engine's thread.
struct Stage {
  std::string dir;
  std::mutex log_mutex;  // guards log and lines (faults may come from any thread)
  std::ofstream log;
  std::vector<std::string> lines;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  DWORD creator = 0;  // the thread that created the first environment
  HWND messages = nullptr;
  HWND parent = nullptr;
  HHOOK observer = nullptr;
  bool shown = false;
  UINT dpi = 96;
  Runtime runtime = kRuntimes[0];
  std::vector<PlannedFailure> failures;
  std::map<std::string, int> calls;  // step -> how often it was asked for
  std::vector<std::string> script;
  std::size_t next_action = 0;
  bool playing = false;
  std::chrono::steady_clock::time_point waiting_since{};
  std::string token;
  int bodies = 0;
  std::mt19937_64 names{GetTickCount64() ^ GetCurrentProcessId()};
  Ptr<View> current;  // the web view of the newest controller
  int exiting = 0;    // failed browser processes still holding the user data folder
  int failing_kind = -1;  // fail-each-document: the failure of each new page
  std::vector<Ptr<IUnknown>> environments;  // every environment made, alive to the end
  UINT_PTR next_timer = kFirstDelayTimer;
  std::map<UINT_PTR, std::function<void()>> delayed;  // by timer

  void line(const std::string& text) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::lock_guard lock(log_mutex);
    log << ms << ' ' << text << '\n';
    log.flush();
    lines.push_back(text);
  }

  void fault(const std::string& text) { line("fault " + text); }

  std::size_t count(const std::string& prefix) {
    std::lock_guard lock(log_mutex);
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
  }

  void post(std::function<void()> task) const {
    PostMessageW(messages, kRun, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(task))));
  }
  // Later than anything posted now: for operations that take a while.
  void post_later(std::function<void()> task) const {
    post([this, task = std::move(task)]() mutable { post(std::move(task)); });
  }
  // After `ms` milliseconds, on the engine's thread.
  void post_after(int ms, std::function<void()> task) {
    const UINT_PTR id = next_timer++;
    delayed.emplace(id, std::move(task));
    SetTimer(messages, id, static_cast<UINT>(ms), nullptr);
  }

  // The result planned for this call of `step`: S_OK, or the failure.
  std::string planned(const std::string& step) {
    const int n = ++calls[step];
    for (const PlannedFailure& failure : failures) {
      if (failure.step == step && n >= failure.from && n <= failure.to) return failure.kind;
    }
    return {};
  }

  std::string document_name() {
    char name[17];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(names()));
    return name;
  }
};

Stage& stage() {
  static Stage* const instance = new Stage();  // lives as long as the process
  return *instance;
}

HRESULT result_of(const std::string& kind) {
  return kind == "invalid-state" ? kInvalidState : kind == "null" ? S_OK : E_FAIL;
}

// Runs a completion handler. The threading model asks hosts not to block
// the thread in handlers (events and completions queue up behind them): a
// handler that takes long is logged, "slow-handler <what> <ms>", for the
// tests to look for.
template <class Handler, class... Args>
void complete(const char* what, Handler& handler, Args... args) {
  const auto began = std::chrono::steady_clock::now();
  handler->Invoke(args...);
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
  if (took >= 250) stage().line(std::string("slow-handler ") + what + " " + std::to_string(took));
}

// Every modelled call starts here: WebView2 objects belong to the thread
// that created the environment.
HRESULT enter(const char* method) {
  if (GetCurrentThreadId() == stage().creator) return S_OK;
  stage().fault(std::string("wrong-thread ") + method);
  return RPC_E_WRONG_THREAD;
}

LRESULT CALLBACK run_procedure(HWND handle, UINT message, WPARAM wparam, LPARAM lparam);

// ---------------------------------------------------------------------------
// URI filters of WebResourceRequested.

// The URI as the filter sees it: scheme and host in lower case, the scheme's
// default port dropped, an empty path made "/", the fragment removed.
std::string normalise(std::string uri) {
  if (const auto hash = uri.find('#'); hash != std::string::npos) uri.resize(hash);
  const auto scheme_end = uri.find("://");
  if (scheme_end == std::string::npos) return uri;
  std::string scheme = uri.substr(0, scheme_end);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  const auto authority_start = scheme_end + 3;
  const auto authority_end = uri.find_first_of("/?", authority_start);
  std::string authority = uri.substr(authority_start, authority_end - authority_start);
  std::string rest = authority_end == std::string::npos ? std::string() : uri.substr(authority_end);
  std::transform(authority.begin(), authority.end(), authority.begin(), [](unsigned char c) { return std::tolower(c); });
  const auto colon = authority.rfind(':');
  if (colon != std::string::npos) {
    const std::string port = authority.substr(colon + 1);
    if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443")) authority.resize(colon);
  }
  if (rest.empty() || rest.front() == '?') rest.insert(0, "/");
  return scheme + "://" + authority + rest;
}

// The documented wildcard: * any run of characters, ? one, \ before either
// makes it literal.
bool wildcard(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern.front() == '*') {
    for (std::size_t skip = 0; skip <= text.size(); ++skip) {
      if (wildcard(pattern.substr(1), text.substr(skip))) return true;
    }
    return false;
  }
  if (text.empty()) return false;
  if (pattern.front() == '?') return wildcard(pattern.substr(1), text.substr(1));
  std::size_t width = 1;
  char literal = pattern.front();
  if (literal == '\\' && pattern.size() > 1 && (pattern[1] == '*' || pattern[1] == '?')) {
    literal = pattern[1];
    width = 2;
  }
  return literal == text.front() && wildcard(pattern.substr(width), text.substr(1));
}

struct Filter {
  std::string pattern;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
  unsigned sources;
};

// ---------------------------------------------------------------------------
// Event arguments.

class Settings final : public Object<StubICoreWebView2Settings6> {
 public:
  Settings() : Object(first(kSettingsIids, stage().runtime.settings)) {}
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL v) override { return set("script", v); }
  HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* v) override { return get("script", v); }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) override { return set("web-message", v); }
  HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* v) override { return get("web-message", v); }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override { return set("devtools", v); }
  HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* v) override { return get("devtools", v); }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override { return set("context-menus", v); }
  HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* v) override { return get("context-menus", v); }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override { return set("status-bar", v); }
  HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* v) override { return get("status-bar", v); }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override { return set("zoom", v); }
  HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* v) override { return get("zoom", v); }
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL v) override {
    return set("accelerator-keys", v);
  }
  HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(BOOL* v) override {
    return get("accelerator-keys", v);
  }
  HRESULT STDMETHODCALLTYPE put_IsGeneralAutofillEnabled(BOOL v) override { return set("autofill", v); }
  HRESULT STDMETHODCALLTYPE get_IsGeneralAutofillEnabled(BOOL* v) override { return get("autofill", v); }
  HRESULT STDMETHODCALLTYPE put_IsPasswordAutosaveEnabled(BOOL v) override { return set("password-autosave", v); }
  HRESULT STDMETHODCALLTYPE get_IsPasswordAutosaveEnabled(BOOL* v) override { return get("password-autosave", v); }
  HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL v) override { return set("pinch-zoom", v); }
  HRESULT STDMETHODCALLTYPE get_IsPinchZoomEnabled(BOOL* v) override { return get("pinch-zoom", v); }
  HRESULT STDMETHODCALLTYPE put_IsSwipeNavigationEnabled(BOOL v) override { return set("swipe", v); }
  HRESULT STDMETHODCALLTYPE get_IsSwipeNavigationEnabled(BOOL* v) override { return get("swipe", v); }

  // The documented defaults: everything on but saving passwords.
  std::map<std::string, bool> values{
      {"script", true},      {"web-message", true},      {"devtools", true}, {"context-menus", true},
      {"status-bar", true},  {"zoom", true},             {"accelerator-keys", true},
      {"autofill", true},    {"password-autosave", false}, {"pinch-zoom", true}, {"swipe", true}};
  bool closed = false;

 private:
  HRESULT set(const char* name, BOOL value) {
    if (const HRESULT refused = enter("ICoreWebView2Settings::put"); refused != S_OK) return refused;
    if (closed) return kInvalidState;
    values[name] = value != FALSE;
    stage().line(std::string("setting ") + name + "=" + (value ? "1" : "0"));
    return S_OK;
  }
  HRESULT get(const char* name, BOOL* value) {
    if (const HRESULT refused = enter("ICoreWebView2Settings::get"); refused != S_OK) return refused;
    if (value == nullptr) return E_POINTER;
    *value = values[name] ? TRUE : FALSE;
    return S_OK;
  }
};

class Response final : public Object<StubICoreWebView2WebResourceResponse> {
 public:
  Response(int status, std::string headers, std::string body)
      : Object({&IID_ICoreWebView2WebResourceResponse}),
        status(status),
        headers(std::move(headers)),
        body(std::move(body)) {}
  int status;
  std::string headers;
  std::string body;
};

// Out-parameters and flags of the event arguments, each call on the
// engine's thread.
HRESULT give(const char* method, LPWSTR* out, std::string_view value) {
  if (const HRESULT refused = enter(method); refused != S_OK) return refused;
  if (out == nullptr) return E_POINTER;
  *out = co_string(value);
  return S_OK;
}

HRESULT give(const char* method, BOOL* out, bool value) {
  if (const HRESULT refused = enter(method); refused != S_OK) return refused;
  if (out == nullptr) return E_POINTER;
  *out = value ? TRUE : FALSE;
  return S_OK;
}

template <class Interface>
HRESULT give(const char* method, Interface** out, Interface* value) {
  if (const HRESULT refused = enter(method); refused != S_OK) return refused;
  if (out == nullptr) return E_POINTER;
  value->AddRef();
  *out = value;
  return S_OK;
}

HRESULT take(const char* method, bool& flag, BOOL value) {
  if (const HRESULT refused = enter(method); refused != S_OK) return refused;
  flag = value != FALSE;
  return S_OK;
}

class Request final : public Object<StubICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::string uri) : Object({&IID_ICoreWebView2WebResourceRequest}), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    return give("ICoreWebView2WebResourceRequest::get_Uri", uri, uri_);
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    return give("ICoreWebView2WebResourceRequest::get_Method", method, "GET");
  }

 private:
  std::string uri_;
};

class ResourceArgs final : public Object<StubICoreWebView2WebResourceRequestedEventArgs> {
 public:
  ResourceArgs(std::string uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
      : Object({&IID_ICoreWebView2WebResourceRequestedEventArgs}),
        request_(make<Request>(std::move(uri)).get()),
        context_(context) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    return give("ICoreWebView2WebResourceRequestedEventArgs::get_Request", request, request_.get());
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    *context = context_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    if (const HRESULT refused = enter("ICoreWebView2WebResourceRequestedEventArgs::put_Response");
        refused != S_OK) {
      return refused;
    }
    // Only the double's own responses (CreateWebResourceResponse) come here.
    response_ = static_cast<Response*>(response);
    return S_OK;
  }
  Ptr<Response> response_;

 private:
  Ptr<ICoreWebView2WebResourceRequest> request_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
};

class MessageArgs final : public Object<StubICoreWebView2WebMessageReceivedEventArgs> {
 public:
  // `json` is the message as JSON; `text` the string when the page posted one.
  MessageArgs(std::string source, std::string json, std::optional<std::string> text)
      : Object({&IID_ICoreWebView2WebMessageReceivedEventArgs}),
        source_(std::move(source)),
        json_(std::move(json)),
        text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    return give("ICoreWebView2WebMessageReceivedEventArgs::get_Source", source, source_);
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
    return give("ICoreWebView2WebMessageReceivedEventArgs::get_WebMessageAsJson", json, json_);
  }
  // Documented: E_INVALIDARG when the message is not a string.
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    if (text_) return give("ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString", text, *text_);
    *text = nullptr;
    return E_INVALIDARG;
  }

 private:
  std::string source_;
  std::string json_;
  std::optional<std::string> text_;
};

class NavigationArgs final : public Object<StubICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit NavigationArgs(std::string uri)
      : Object({&IID_ICoreWebView2NavigationStartingEventArgs}), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    return give("ICoreWebView2NavigationStartingEventArgs::get_Uri", uri, uri_);
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    return take("ICoreWebView2NavigationStartingEventArgs::put_Cancel", cancelled, cancel);
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    return give("ICoreWebView2NavigationStartingEventArgs::get_Cancel", cancel, cancelled);
  }
  bool cancelled = false;

 private:
  std::string uri_;
};

class NewWindowArgs final : public Object<StubICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::string uri)
      : Object({&IID_ICoreWebView2NewWindowRequestedEventArgs}), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    return give("ICoreWebView2NewWindowRequestedEventArgs::get_Uri", uri, uri_);
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    return take("ICoreWebView2NewWindowRequestedEventArgs::put_Handled", handled, value);
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
    return give("ICoreWebView2NewWindowRequestedEventArgs::get_Handled", value, handled);
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    return give("ICoreWebView2NewWindowRequestedEventArgs::get_IsUserInitiated", value, false);
  }
  bool handled = false;

 private:
  std::string uri_;
};

class PermissionArgs final : public Object<StubICoreWebView2PermissionRequestedEventArgs> {
 public:
  PermissionArgs(int kind, std::string uri)
      : Object({&IID_ICoreWebView2PermissionRequestedEventArgs}), kind_(kind), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    return give("ICoreWebView2PermissionRequestedEventArgs::get_Uri", uri, uri_);
  }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override {
    *kind = static_cast<COREWEBVIEW2_PERMISSION_KIND>(kind_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    return give("ICoreWebView2PermissionRequestedEventArgs::get_IsUserInitiated", value, true);
  }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* value) override {
    *value = state;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE value) override {
    if (const HRESULT refused = enter("ICoreWebView2PermissionRequestedEventArgs::put_State"); refused != S_OK) {
      return refused;
    }
    state = value;
    return S_OK;
  }
  COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;

 private:
  int kind_;
  std::string uri_;
};

class ProcessFailedArgs final : public Object<StubICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(int kind) : Object({&IID_ICoreWebView2ProcessFailedEventArgs}), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    if (const HRESULT refused = enter("ICoreWebView2ProcessFailedEventArgs::get_ProcessFailedKind");
        refused != S_OK) {
      return refused;
    }
    *kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind_);
    return S_OK;
  }

 private:
  int kind_;
};

// Context menus: items named as the reference names them (the English label
// in lower camel case: "cut", "copy", "paste", "selectAll", "saveAs", ...).
class MenuItem final : public Object<StubICoreWebView2ContextMenuItem> {
 public:
  MenuItem(std::string name, int id)
      : Object({&IID_ICoreWebView2ContextMenuItem}), name(std::move(name)), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* value) override {
    return give("ICoreWebView2ContextMenuItem::get_Name", value, name);
  }
  HRESULT STDMETHODCALLTYPE get_Label(LPWSTR* value) override {
    return give("ICoreWebView2ContextMenuItem::get_Label", value, name);
  }
  HRESULT STDMETHODCALLTYPE get_CommandId(INT32* value) override {
    *value = id_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND* value) override {
    *value = name == "separator" ? COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR
                                 : COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsEnabled(BOOL* value) override {
    return give("ICoreWebView2ContextMenuItem::get_IsEnabled", value, true);
  }
  std::string name;

 private:
  int id_;
};

class MenuItems final : public Object<StubICoreWebView2ContextMenuItemCollection> {
 public:
  MenuItems() : Object({&IID_ICoreWebView2ContextMenuItemCollection}) {}
  HRESULT STDMETHODCALLTYPE get_Count(UINT32* value) override {
    if (const HRESULT refused = enter("ICoreWebView2ContextMenuItemCollection::get_Count"); refused != S_OK) {
      return refused;
    }
    *value = static_cast<UINT32>(items.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index, ICoreWebView2ContextMenuItem** value) override {
    if (index >= items.size()) return E_INVALIDARG;
    return give<ICoreWebView2ContextMenuItem>("ICoreWebView2ContextMenuItemCollection::GetValueAtIndex", value,
                                              items[index].get());
  }
  HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 index) override {
    if (const HRESULT refused = enter("ICoreWebView2ContextMenuItemCollection::RemoveValueAtIndex");
        refused != S_OK) {
      return refused;
    }
    if (index >= items.size()) return E_INVALIDARG;
    items.erase(items.begin() + index);
    return S_OK;
  }
  std::vector<Ptr<MenuItem>> items;
};

class MenuTarget final : public Object<StubICoreWebView2ContextMenuTarget> {
 public:
  MenuTarget(bool editable, std::string page)
      : Object({&IID_ICoreWebView2ContextMenuTarget}), editable_(editable), page_(std::move(page)) {}
  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND* value) override {
    *value = editable_ ? COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_SELECTED_TEXT : COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_PAGE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsEditable(BOOL* value) override {
    return give("ICoreWebView2ContextMenuTarget::get_IsEditable", value, editable_);
  }
  HRESULT STDMETHODCALLTYPE get_IsRequestedForMainFrame(BOOL* value) override {
    return give("ICoreWebView2ContextMenuTarget::get_IsRequestedForMainFrame", value, true);
  }
  HRESULT STDMETHODCALLTYPE get_PageUri(LPWSTR* value) override {
    return give("ICoreWebView2ContextMenuTarget::get_PageUri", value, page_);
  }
  HRESULT STDMETHODCALLTYPE get_HasSelection(BOOL* value) override {
    return give("ICoreWebView2ContextMenuTarget::get_HasSelection", value, editable_);
  }

 private:
  bool editable_;
  std::string page_;
};

class MenuArgs final : public Object<StubICoreWebView2ContextMenuRequestedEventArgs> {
 public:
  MenuArgs(Ptr<MenuItems> items, Ptr<MenuTarget> target)
      : Object({&IID_ICoreWebView2ContextMenuRequestedEventArgs}),
        items_(std::move(items)),
        target_(std::move(target)) {}
  HRESULT STDMETHODCALLTYPE get_MenuItems(ICoreWebView2ContextMenuItemCollection** value) override {
    return give<ICoreWebView2ContextMenuItemCollection>("ICoreWebView2ContextMenuRequestedEventArgs::get_MenuItems",
                                                        value, items_.get());
  }
  HRESULT STDMETHODCALLTYPE get_ContextMenuTarget(ICoreWebView2ContextMenuTarget** value) override {
    return give<ICoreWebView2ContextMenuTarget>("ICoreWebView2ContextMenuRequestedEventArgs::get_ContextMenuTarget",
                                                value, target_.get());
  }
  HRESULT STDMETHODCALLTYPE get_Location(POINT* value) override {
    *value = POINT{10, 10};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    return take("ICoreWebView2ContextMenuRequestedEventArgs::put_Handled", handled, value);
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
    return give("ICoreWebView2ContextMenuRequestedEventArgs::get_Handled", value, handled);
  }
  bool handled = false;

 private:
  Ptr<MenuItems> items_;
  Ptr<MenuTarget> target_;
};

// Handlers of one event, by registration token.
template <class Handler>
class Handlers {
 public:
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (handler == nullptr) return E_INVALIDARG;
    static std::int64_t next = 0;
    const std::int64_t value = ++next;
    if (token != nullptr) token->value = value;
    list_.emplace_back(value, Ptr<Handler>(handler));
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    std::erase_if(list_, [&](const auto& entry) { return entry.first == token.value; });
    return S_OK;
  }
  template <class... Args>
  void raise(Args... args) {
    const auto copy = list_;  // a handler may remove itself
    for (const auto& entry : copy) entry.second->Invoke(args...);
  }
  bool empty() const { return list_.empty(); }
  void clear() { list_.clear(); }

 private:
  std::vector<std::pair<std::int64_t, Ptr<Handler>>> list_;
};

// One document shown by a web view.
struct Document {
  std::string name;  // 16 hex digits, new in every document
  std::string uri;
  bool bridge = false;      // the document-created script ran in it
  bool error_page = false;  // shown after its render process died
  std::map<std::string, bool> settings;
  std::vector<std::string> waiting;  // the calls it made, unanswered
};

class Environment;

class View final : public Object<StubICoreWebView2_22> {
 public:
  explicit View(Environment* environment)
      : Object(first(kWebViewIids, stage().runtime.webview)), environment(environment) {}

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    if (const HRESULT refused = check("ICoreWebView2::get_Settings"); refused != S_OK) return refused;
    settings_->AddRef();
    *settings = settings_.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    if (const HRESULT refused = check("ICoreWebView2::get_Source"); refused != S_OK) return refused;
    *uri = co_string(document_ ? document_->uri : "about:blank");
    return S_OK;
  }
  // Deprecated: only the document's own requests (main frame and its
  // same-origin frames), none of its workers'.
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                         COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    if (const HRESULT refused = check("ICoreWebView2::AddWebResourceRequestedFilter"); refused != S_OK) {
      return refused;
    }
    filters_.push_back(Filter{text_of(uri), context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT});
    stage().line("filter " + text_of(uri) + " context=" + std::to_string(context) + " sources=document");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS sources) override {
    if (const HRESULT refused = check("ICoreWebView2_22::AddWebResourceRequestedFilterWithRequestSourceKinds");
        refused != S_OK) {
      return refused;
    }
    if (sources == COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_NONE) return E_INVALIDARG;
    filters_.push_back(Filter{text_of(uri), context, static_cast<unsigned>(sources)});
    stage().line("filter " + text_of(uri) + " context=" + std::to_string(context) +
                 (sources == COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL
                      ? std::string(" sources=all")
                      : " sources=" + std::to_string(static_cast<unsigned>(sources))));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
    return added("web-resource-requested", resource_, handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return added("web-message-received", message_, handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return added("navigation-starting", navigation_, handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                        EventRegistrationToken* token) override {
    return added("frame-navigation-starting", frame_navigation_, handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return added("new-window-requested", new_window_, handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                                                    EventRegistrationToken* token) override {
    return added("permission-requested", permission_, handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                              EventRegistrationToken* token) override {
    return added("process-failed", process_failed_, handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_ContextMenuRequested(ICoreWebView2ContextMenuRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
    return added("context-menu-requested", context_menu_, handler, token);
  }

  // Ready for navigations that start after its completion has run; the
  // completion comes a while after the call.
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    if (const HRESULT refused = check("ICoreWebView2::AddScriptToExecuteOnDocumentCreated"); refused != S_OK) {
      return refused;
    }
    if (script == nullptr || handler == nullptr) return E_INVALIDARG;
    const std::string text = narrow(script);
    const auto at = text.find("const token = '");
    if (at != std::string::npos) stage().token = text.substr(at + 15, 32);
    std::ofstream(stage().dir + "/bridge-script.js", std::ios::binary) << text;
    stage().line("script-added bytes=" + std::to_string(text.size()));
    script_added_ = true;
    const std::string failure = stage().planned("script");
    Ptr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> done(handler);
    Ptr<View> self(this);
    stage().post_later([self, done, failure] {
      if (self->closed_) return;  // a closed view completes nothing
      if (failure.empty()) {
        self->script_ready_ = true;
        stage().line("script-ready");
        complete("script", done, S_OK, L"script-1");
      } else {
        stage().line("script-failed " + failure);
        complete("script", done, result_of(failure), failure == "null" ? L"" : nullptr);
      }
    });
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    if (const HRESULT refused = check("ICoreWebView2::Navigate"); refused != S_OK) return refused;
    const std::string address = text_of(uri);
    if (address.find("://") == std::string::npos) return E_INVALIDARG;
    // Whether the window is the active one: what decides, among others,
    // whether a host should give the page the keyboard.
    const bool active = stage().parent != nullptr && GetForegroundWindow() == stage().parent;
    stage().line("navigate " + address + " active=" + (active ? "1" : "0"));
    Ptr<View> self(this);
    stage().post([self, address] { self->navigate(address); });
    return S_OK;
  }
  // Navigates again to the document's address, with every navigation event.
  HRESULT STDMETHODCALLTYPE Reload() override {
    if (const HRESULT refused = check("ICoreWebView2::Reload"); refused != S_OK) return refused;
    stage().line("reload");
    if (!document_) return S_OK;
    Ptr<View> self(this);
    const std::string address = document_->uri;
    stage().post([self, address] { self->navigate(address); });
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    if (const HRESULT refused = check("ICoreWebView2::PostWebMessageAsJson"); refused != S_OK) return refused;
    const std::string text = text_of(json);
    if (!Json::accept(text)) {
      stage().fault("not-json " + escape(text));
      return E_INVALIDARG;
    }
    stage().line("posted " + escape(text));
    if (!document_ || !document_->settings["web-message"]) {
      stage().line("answer-dropped web messages are off");
      return S_OK;
    }
    Ptr<View> self(this);
    const int generation = generation_;
    stage().post([self, text, generation] { self->deliver(text, generation); });
    return S_OK;
  }

  // --- What the page and the runtime do.

  // NavigationStarting, then, unless cancelled, the document's request and a
  // new document, with the script when it was ready as the navigation began.
  void navigate(const std::string& address) {
    if (closed_) return;
    const bool script = script_ready_;
    auto args = make<NavigationArgs>(address);
    navigation_.raise(static_cast<ICoreWebView2*>(this), args.get());
    stage().line("navigation " + address + " cancelled=" + (args->cancelled ? "1" : "0"));
    if (args->cancelled || closed_) return;
    request(address, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
    commit(address, script, false);
  }

  // `address` is a copy: it may be the address of the document it replaces.
  void commit(std::string address, bool script, bool error_page) {
    auto document = std::make_shared<Document>();
    document->name = stage().document_name();
    document->uri = address;
    document->bridge = script && !error_page;
    document->error_page = error_page;
    document->settings = settings_->values;
    document_ = document;
    ++generation_;
    std::string settings;
    for (const auto& [name, on] : document->settings) settings += (settings.empty() ? "" : ",") + name + ":" + (on ? "1" : "0");
    stage().line("document " + document->name + " uri=" + address + (error_page ? " error-page" : "") +
                 " bridge=" + (document->bridge ? "1" : "0") + " settings=" + settings);
    // A script was asked for, but the navigation began before it was ready.
    if (!error_page && !document->bridge && script_added_) stage().fault("document-without-bridge " + address);
    if (!error_page && !stage().playing) {
      stage().playing = true;
      stage().post(play_script);
    }
    if (!error_page && stage().failing_kind >= 0) fail_document(stage().failing_kind, generation_);
  }

  // The render process of document `generation` fails a moment after it
  // was made; a hung one is reported again and again while it is shown.
  void fail_document(int kind, int generation) {
    Ptr<View> self(this);
    stage().post_after(50, [self, kind, generation] {
      if (self->closed_ || self->generation_ != generation) return;
      stage().line("render-process-failed " + std::to_string(kind));
      self->process_failed(kind);
      if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) self->fail_document(kind, generation);
    });
  }

  void request(const std::string& address, unsigned source, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    const std::string normalised = normalise(address);
    const bool filtered = std::any_of(filters_.begin(), filters_.end(), [&](const Filter& filter) {
      return (filter.sources & source) != 0 &&
             (filter.context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter.context == context) &&
             wildcard(filter.pattern, normalised);
    });
    if (!filtered || resource_.empty()) {
      stage().line("response " + address + " unfiltered");
      return;
    }
    // The request carries its URI as the browser made it: canonical, no fragment.
    auto args = make<ResourceArgs>(normalised, context);
    resource_.raise(static_cast<ICoreWebView2*>(this), args.get());
    if (!args->response_) {
      stage().line("response " + address + " none");
      return;
    }
    const Response& response = *args->response_.get();
    const std::string body_file = "body-" + std::to_string(++stage().bodies);
    std::ofstream(stage().dir + "/" + body_file, std::ios::binary) << response.body;
    stage().line("response " + address + " status=" + std::to_string(response.status) + " body=" + body_file +
                 " headers=" + escape(response.headers));
  }

  // An answer reaches the document shown now, unless a document was
  // committed since it was posted; the page settles the call it names, if
  // that call is waiting in this document.
  void deliver(const std::string& json, int generation) {
    if (closed_ || generation != generation_ || !document_) {
      stage().line("answer-discarded " + escape(json));
      return;
    }
    const auto value = Json::parse(json);
    std::string call;
    if (value.is_object() && value.contains("brindleCall")) {
      // The page looks the call up by this value; a number stands for its
      // decimal text.
      const Json& named = value["brindleCall"];
      if (named.is_string()) call = named.get<std::string>();
      if (named.is_number_unsigned()) call = std::to_string(named.get<std::uint64_t>());
    }
    auto& waiting = document_->waiting;
    const auto found = std::find(waiting.begin(), waiting.end(), call);
    const bool settles = found != waiting.end();
    if (settles) waiting.erase(found);
    stage().line("answer to=" + document_->name + " call=" + call + " settles=" + (settles ? "1" : "0") + " " +
                 escape(json));
  }

  // The page posts a message; a document of another origin (`source`) only
  // when the test says so.
  void page_message(const std::string& source, std::string text, bool is_string) {
    if (closed_ || !document_ || document_->error_page) {
      stage().line("message-skipped no page");
      return;
    }
    if (is_string && !document_->bridge) {
      stage().line("message-skipped no bridge in the document");
      return;
    }
    for (auto at = text.find("{doc}"); at != std::string::npos; at = text.find("{doc}")) {
      text.replace(at, 5, document_->name);
    }
    for (auto at = text.find("{token}"); at != std::string::npos; at = text.find("{token}")) {
      text.replace(at, 7, stage().token);
    }
    std::string call;
    if (is_string) {
      call = text.substr(0, text.find(':'));
      document_->waiting.push_back(call);
    }
    const std::string from = source.empty() ? document_->uri : source;
    stage().line("message from=" + from + (is_string ? " call=" + call : std::string(" json")));
    if (!document_->settings["web-message"]) return;
    auto args = is_string ? make<MessageArgs>(from, nlohmann::json(text).dump(-1, ' ', false, Json::error_handler_t::replace), text)
                          : make<MessageArgs>(from, text, std::nullopt);
    message_.raise(static_cast<ICoreWebView2*>(this), args.get());
  }

  void frame_navigate(const std::string& address) {
    auto args = make<NavigationArgs>(address);
    frame_navigation_.raise(static_cast<ICoreWebView2*>(this), args.get());
    stage().line("frame-navigation " + address + " cancelled=" + (args->cancelled ? "1" : "0"));
  }

  // Without a handler that takes it, the content opens a popup window.
  void new_window(const std::string& address) {
    auto args = make<NewWindowArgs>(address);
    new_window_.raise(static_cast<ICoreWebView2*>(this), args.get());
    stage().line("new-window " + address + (args->handled ? " handled" : " opened"));
  }

  void permission(int kind, const std::string& address) {
    auto args = make<PermissionArgs>(kind, address);
    permission_.raise(static_cast<ICoreWebView2*>(this), args.get());
    const char* states[] = {"default", "allow", "deny"};
    stage().line("permission " + std::to_string(kind) + " " + address +
                 " state=" + states[std::clamp(static_cast<int>(args->state), 0, 2)]);
  }

  // Shown only while default context menus are on; the host may change or
  // take over the menu in ContextMenuRequested.
  void context_menu(bool editable) {
    if (!document_ || !document_->settings["context-menus"]) {
      stage().line("context-menu none");
      return;
    }
    auto items = make<MenuItems>();
    std::vector<std::string> names =
        editable ? std::vector<std::string>{"emoji", "separator", "undo", "redo", "separator", "cut", "copy",
                                            "paste", "pasteAndMatchStyle", "selectAll", "separator", "spellCheck",
                                            "writingDirection"}
                 : std::vector<std::string>{"back", "forward", "reload", "separator", "saveAs", "print",
                                            "separator", "share", "webCapture"};
    if (document_->settings["devtools"]) names.insert(names.end(), {"separator", "inspectElement"});
    int id = 100;
    for (const auto& name : names) items->items.push_back(make<MenuItem>(name, ++id));
    auto args = make<MenuArgs>(items, make<MenuTarget>(editable, document_->uri));
    context_menu_.raise(static_cast<ICoreWebView2*>(this), args.get());
    if (args->handled) {
      stage().line("context-menu handled-by-host");
      return;
    }
    std::string shown;
    for (const auto& item : items->items) shown += (shown.empty() ? "" : ",") + item->name;
    stage().line("context-menu shown " + shown);
  }

  void process_failed(int kind) {
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED && document_) {
      // A new render process shows an error page in place of the document.
      commit(document_->uri, false, true);
    }
    process_failed_.raise(static_cast<ICoreWebView2*>(this), make<ProcessFailedArgs>(kind).get());
  }

  // The web view is closed: handlers released, later calls refused.
  void close() {
    if (closed_) return;
    closed_ = true;
    settings_->closed = true;
    resource_.clear();
    message_.clear();
    navigation_.clear();
    frame_navigation_.clear();
    new_window_.clear();
    permission_.clear();
    process_failed_.clear();
    context_menu_.clear();
    filters_.clear();
  }

  bool closed() const { return closed_; }
  bool has_document() const { return document_ != nullptr; }
  int generation() const { return generation_; }
  Environment* environment;

 private:
  HRESULT check(const char* method) {
    if (const HRESULT refused = enter(method); refused != S_OK) return refused;
    if (closed_) {
      stage().line(std::string("closed-call ") + method);
      return kInvalidState;
    }
    return S_OK;
  }

  template <class Handler>
  HRESULT added(const char* name, Handlers<Handler>& handlers, Handler* handler, EventRegistrationToken* token) {
    if (const HRESULT refused = check(name); refused != S_OK) return refused;
    stage().line(std::string("handler ") + name);
    return handlers.add(handler, token);
  }

  Ptr<Settings> settings_ = make<Settings>();
  std::vector<Filter> filters_;
  bool script_added_ = false;
  bool script_ready_ = false;
  bool closed_ = false;
  std::shared_ptr<Document> document_;
  int generation_ = 0;  // documents committed so far
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> resource_;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> message_;
  Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_;
  Handlers<ICoreWebView2NavigationStartingEventHandler> frame_navigation_;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_;
  Handlers<ICoreWebView2PermissionRequestedEventHandler> permission_;
  Handlers<ICoreWebView2ProcessFailedEventHandler> process_failed_;
  Handlers<ICoreWebView2ContextMenuRequestedEventHandler> context_menu_;
};

std::string color_text(COREWEBVIEW2_COLOR color) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X", color.A, color.R, color.G, color.B);
  return text;
}

// WEBVIEW2_DEFAULT_BACKGROUND_COLOR, as the reference of
// put_DefaultBackgroundColor reads it: hexadecimal AARRGGBB, "0x" allowed,
// fewer digits meaning a transparent colour.
std::optional<COREWEBVIEW2_COLOR> background_from_environment() {
  std::string text = environment_variable(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR");
  if (text.starts_with("0x") || text.starts_with("0X")) text.erase(0, 2);
  if (text.empty() || text.size() > 8 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return std::nullopt;
  }
  const unsigned long value = std::stoul(text, nullptr, 16);
  return COREWEBVIEW2_COLOR{static_cast<BYTE>(value >> 24), static_cast<BYTE>(value >> 16),
                            static_cast<BYTE>(value >> 8), static_cast<BYTE>(value)};
}

// The browser process of `environment` exits once its last web view is closed.
void controller_closed(Environment* environment);

class Controller final : public Object<StubICoreWebView2Controller2> {
 public:
  Controller(Environment* environment, HWND parent)
      : Object(first(kControllerIids, stage().runtime.controller)),
        parent_(parent),
        view_(make<View>(environment)) {
    if (const auto color = background_from_environment()) background_ = *color;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    if (const HRESULT refused = check("ICoreWebView2Controller::put_Bounds"); refused != S_OK) return refused;
    bounds_ = bounds;
    stage().line("bounds " + std::to_string(bounds.right - bounds.left) + "x" +
                 std::to_string(bounds.bottom - bounds.top));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    if (const HRESULT refused = check("ICoreWebView2Controller::get_Bounds"); refused != S_OK) return refused;
    *bounds = bounds_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    if (const HRESULT refused = check("ICoreWebView2Controller::put_IsVisible"); refused != S_OK) return refused;
    visible_ = visible != FALSE;
    stage().line(std::string("controller-visible ") + (visible ? "1" : "0"));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
    if (const HRESULT refused = check("ICoreWebView2Controller::get_IsVisible"); refused != S_OK) return refused;
    *visible = visible_ ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
    if (const HRESULT refused = check("ICoreWebView2Controller::get_ParentWindow"); refused != S_OK) return refused;
    *parent = parent_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    if (const HRESULT refused = check("ICoreWebView2Controller::NotifyParentWindowPositionChanged");
        refused != S_OK) {
      return refused;
    }
    stage().line("parent-moved");
    return S_OK;
  }
  // Synchronous; a second Close does nothing.
  HRESULT STDMETHODCALLTYPE Close() override {
    if (const HRESULT refused = enter("ICoreWebView2Controller::Close"); refused != S_OK) return refused;
    if (view_->closed()) return S_OK;
    view_->close();
    stage().line("controller-closed");
    controller_closed(view_->environment);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    if (const HRESULT refused = check("ICoreWebView2Controller::MoveFocus"); refused != S_OK) return refused;
    stage().line("focus");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    if (const HRESULT refused = check("ICoreWebView2Controller::get_CoreWebView2"); refused != S_OK) return refused;
    view_->AddRef();
    *view = view_.get();
    return S_OK;
  }
  // Opaque or fully transparent only.
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override {
    if (const HRESULT refused = check("ICoreWebView2Controller2::put_DefaultBackgroundColor"); refused != S_OK) {
      return refused;
    }
    if (color.A != 0 && color.A != 255) return E_INVALIDARG;
    background_ = color;
    stage().line("background " + color_text(color));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) override {
    if (const HRESULT refused = check("ICoreWebView2Controller2::get_DefaultBackgroundColor"); refused != S_OK) {
      return refused;
    }
    *color = background_;
    return S_OK;
  }

  std::string background() const { return color_text(background_); }
  View& view() { return *view_.get(); }

 private:
  HRESULT check(const char* method) {
    if (const HRESULT refused = enter(method); refused != S_OK) return refused;
    if (view_->closed()) {
      stage().line(std::string("closed-call ") + method);
      return kInvalidState;
    }
    return S_OK;
  }

  HWND parent_;
  RECT bounds_{};
  bool visible_ = true;
  COREWEBVIEW2_COLOR background_{255, 255, 255, 255};  // white by default
  Ptr<View> view_;
};

// The window as the engine made it.
std::string describe_window(HWND window) {
  wchar_t title[256] = {};
  GetWindowTextW(window, title, 256);
  RECT client{};
  GetClientRect(window, &client);
  RECT outer{};
  GetWindowRect(window, &outer);
  const LONG style = GetWindowLongW(window, GWL_STYLE);
  MINMAXINFO limits{};
  SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  // The least client area: the least window less its frame.
  const LONG frame_x = (outer.right - outer.left) - (client.right - client.left);
  const LONG frame_y = (outer.bottom - outer.top) - (client.bottom - client.top);
  std::string background = "system";
  const auto brush = reinterpret_cast<HBRUSH>(GetClassLongPtrW(window, GCLP_HBRBACKGROUND));
  LOGBRUSH described{};
  // Small values name a system colour (COLOR_WINDOW + 1, ...), not a brush.
  if (reinterpret_cast<ULONG_PTR>(brush) > 64 && GetObjectW(brush, sizeof described, &described) != 0) {
    char rgb[8];
    std::snprintf(rgb, sizeof rgb, "%02X%02X%02X", GetRValue(described.lbColor), GetGValue(described.lbColor),
                  GetBValue(described.lbColor));
    background = rgb;
  }
  std::ostringstream out;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
  const RECT& work = monitor.rcWork;
  out << "window title=" << narrow(title) << " client=" << client.right << "x" << client.bottom
      << " outer=" << outer.right - outer.left << "x" << outer.bottom - outer.top << " at=" << outer.left << ","
      << outer.top << " work-area=" << work.left << "," << work.top << "," << work.right << "," << work.bottom
      << " min-client=" << limits.ptMinTrackSize.x - frame_x << "x" << limits.ptMinTrackSize.y - frame_y
      << " visible=" << (IsWindowVisible(window) ? 1 : 0) << " maximized=" << (IsZoomed(window) ? 1 : 0)
      << " minimized=" << (IsIconic(window) ? 1 : 0)
      << " sizing-border=" << ((style & WS_THICKFRAME) != 0 ? 1 : 0)
      << " caption=" << ((style & WS_CAPTION) == WS_CAPTION ? 1 : 0)
      << " icon=" << (GetClassLongPtrW(window, GCLP_HICON) != 0 ? 1 : 0) << " background=" << background;
  HWND notice = FindWindowExW(window, nullptr, L"Static", nullptr);
  if (notice != nullptr && IsWindowVisible(notice)) {
    wchar_t text[512] = {};
    GetWindowTextW(notice, text, 512);
    // The height of the notice's font in pixels (its cell, as LOGFONT
    // gives it, without the sign).
    LOGFONTW font{};
    const auto handle = reinterpret_cast<HFONT>(SendMessageW(notice, WM_GETFONT, 0, 0));
    const int height = handle != nullptr && GetObjectW(handle, sizeof font, &font) != 0 ? std::abs(font.lfHeight) : 0;
    out << " notice-font=" << height << " notice=" << narrow(text);
  }
  return out.str();
}

// Sees the messages the engine's window receives, on the engine's thread,
// as they are handled: the first moment the window is visible is logged by
// event, not by polling.
LRESULT CALLBACK observe(int code, WPARAM wparam, LPARAM lparam) {
  const auto* message = reinterpret_cast<const CWPRETSTRUCT*>(lparam);
  Stage& s = stage();
  if (code == HC_ACTION && message->hwnd == s.parent && !s.shown && IsWindowVisible(s.parent)) {
    s.shown = true;
    s.line("window-shown");
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

UINT window_dpi(HWND window) {
  using GetDpi = UINT(WINAPI*)(HWND);
  static const auto get = reinterpret_cast<GetDpi>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  return get != nullptr ? get(window) : 96;
}

class ExitArgs final : public Object<StubICoreWebView2BrowserProcessExitedEventArgs> {
 public:
  explicit ExitArgs(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind)
      : Object({&IID_ICoreWebView2BrowserProcessExitedEventArgs}), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* kind) override {
    if (const HRESULT refused = enter("ICoreWebView2BrowserProcessExitedEventArgs::get_BrowserProcessExitKind");
        refused != S_OK) {
      return refused;
    }
    *kind = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) override {
    *id = 4242;
    return S_OK;
  }

 private:
  COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind_;
};

class Environment final : public Object<StubICoreWebView2Environment5> {
 public:
  explicit Environment(int number)
      : Object(first(kEnvironmentIids, stage().runtime.environment)), number_(number) {}

  // Called until removed, for every browser process of this environment.
  HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
    if (const HRESULT refused = enter("ICoreWebView2Environment5::add_BrowserProcessExited"); refused != S_OK) {
      return refused;
    }
    stage().line("handler browser-process-exited environment=" + std::to_string(number_));
    return exited_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken token) override {
    if (const HRESULT refused = enter("ICoreWebView2Environment5::remove_BrowserProcessExited"); refused != S_OK) {
      return refused;
    }
    return exited_.remove(token);
  }

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    if (const HRESULT refused = enter("ICoreWebView2Environment::CreateCoreWebView2Controller"); refused != S_OK) {
      return refused;
    }
    if (handler == nullptr || IsWindow(parent) == FALSE) return E_INVALIDARG;
    Stage& s = stage();
    if (s.parent != parent) {
      s.parent = parent;
      s.dpi = window_dpi(parent);
      if (s.observer == nullptr) s.observer = SetWindowsHookExW(WH_CALLWNDPROCRET, observe, nullptr, GetCurrentThreadId());
      s.line(describe_window(parent));
    }
    const std::string failure = s.planned("controller");
    Ptr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(handler);
    Ptr<Environment> self(this);
    s.post([self, done, parent, failure] {
      if (!failure.empty()) {
        stage().line("controller-failed " + failure);
        done->Invoke(result_of(failure), nullptr);
        return;
      }
      if (self->gone_) {
        stage().line("controller-failed environment gone");
        done->Invoke(E_FAIL, nullptr);
        return;
      }
      auto controller = make<Controller>(self.get(), parent);
      self->controllers_.push_back(controller);
      stage().current = Ptr<View>(&controller->view());
      stage().line("controller-created environment=" + std::to_string(self->number_) +
                   " background=" + controller->background());
      complete("controller", done, S_OK, controller.get());
    });
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    if (const HRESULT refused = enter("ICoreWebView2Environment::CreateWebResourceResponse"); refused != S_OK) {
      return refused;
    }
    if (response == nullptr) return E_POINTER;
    std::string body;
    if (content != nullptr) {
      char buffer[4096];
      ULONG got = 0;
      while (SUCCEEDED(content->Read(buffer, sizeof buffer, &got)) && got > 0) body.append(buffer, got);
    }
    (void)reason;
    *response = new Response(status, text_of(headers), std::move(body));
    return S_OK;
  }

  // The browser process has failed: each web view hears of it, then is
  // closed; the process exits a moment later, or, with `exited_first`, has
  // exited before the web views hear of it.
  void browser_failed(bool exited_first) {
    if (gone_) return;
    gone_ = true;
    ++stage().exiting;
    if (exited_first) exit(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED);
    for (auto& controller : controllers_) {
      View& view = controller->view();
      if (view.closed()) continue;
      view.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
      view.close();
      stage().line("webview-closed browser process exited");
    }
    if (!exited_first) exit_later(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED);
  }

  // Its last web view was closed: the browser process shuts down.
  void controller_closed() {
    if (gone_) return;
    for (auto& controller : controllers_) {
      if (!controller->view().closed()) return;
    }
    gone_ = true;
    exit_later(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL);
  }

 private:
  void exit_later(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind) {
    Ptr<Environment> self(this);
    stage().post_after(kBrowserExitMs, [self, kind] { self->exit(kind); });
  }
  // Every process gone, the user data folder released.
  void exit(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind) {
    if (kind == COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED) --stage().exiting;
    stage().line("browser-process-exited environment=" + std::to_string(number_) +
                 (kind == COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED ? " failed" : " normal"));
    exited_.raise(static_cast<ICoreWebView2Environment*>(this), make<ExitArgs>(kind).get());
  }

  int number_;
  bool gone_ = false;
  std::vector<Ptr<Controller>> controllers_;
  Handlers<ICoreWebView2BrowserProcessExitedEventHandler> exited_;
};

void controller_closed(Environment* environment) { environment->controller_closed(); }

// The actions of the script, one per turn of the message loop.
void play_script() {
  Stage& s = stage();
  if (s.next_action >= s.script.size()) return;
  std::istringstream action(s.script[s.next_action]);
  std::string verb;
  action >> verb;
  std::string rest;
  std::getline(action >> std::ws, rest);
  View* view = s.current.get();
  const auto argument = [&](int index) {
    std::istringstream words(rest);
    std::string word;
    for (int i = 0; i <= index; ++i) words >> word;
    return word;
  };
  if (verb == "wait") {
    const auto space = rest.find(' ');
    const std::size_t wanted = std::stoul(rest.substr(0, space));
    const std::string prefix = rest.substr(space + 1);
    if (s.count(prefix) < wanted) {
      const auto now = std::chrono::steady_clock::now();
      if (s.waiting_since == std::chrono::steady_clock::time_point{}) s.waiting_since = now;
      if (now - s.waiting_since < std::chrono::seconds(20)) {
        SetTimer(s.messages, kWaitTimer, 10, nullptr);
        return;
      }
      s.fault("wait-timed-out " + rest);
    }
    s.waiting_since = {};
  } else if (verb == "close") {
    s.line("close");
    PostMessageW(s.parent, WM_CLOSE, 0, 0);
  } else if (verb == "minimize" || verb == "restore") {
    s.line(verb);
    ShowWindow(s.parent, verb == "minimize" ? SW_MINIMIZE : SW_RESTORE);
  } else if (verb == "move") {
    RECT outer{};
    GetWindowRect(s.parent, &outer);
    s.line("move");
    SetWindowPos(s.parent, nullptr, outer.left + std::stoi(argument(0)), outer.top + std::stoi(argument(1)), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  } else if (verb == "dpi-changed") {
    // What Windows suggests: the window's rectangle at the new scale.
    const UINT dpi = static_cast<UINT>(std::stoul(argument(0)));
    RECT outer{};
    GetWindowRect(s.parent, &outer);
    RECT suggested{outer.left, outer.top, outer.left + MulDiv(outer.right - outer.left, dpi, s.dpi),
                   outer.top + MulDiv(outer.bottom - outer.top, dpi, s.dpi)};
    s.line("dpi-changed " + std::to_string(dpi) + " suggested=" + std::to_string(suggested.right - suggested.left) +
           "x" + std::to_string(suggested.bottom - suggested.top));
    s.dpi = dpi;
    SendMessageW(s.parent, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
  } else if (verb == "end-session") {
    s.line("end-session");
    const LRESULT may_end = SendMessageW(s.parent, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
    s.line(std::string("query-end-session ") + (may_end != FALSE ? "yes" : "no"));
    SendMessageW(s.parent, WM_ENDSESSION, may_end != FALSE ? TRUE : FALSE, ENDSESSION_LOGOFF);
    s.line("session-ended still-running");
  } else if (verb == "note") {
    s.line("note " + rest);
  } else if (verb == "describe-window") {
    s.line(describe_window(s.parent));
  } else if (view == nullptr || view->closed()) {
    s.line("action-skipped no web view: " + s.script[s.next_action]);
  } else if (verb == "request") {
    const std::string source = argument(1);
    const unsigned kind = source == "shared-worker"    ? COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SHARED_WORKER
                          : source == "service-worker" ? COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SERVICE_WORKER
                                                       : COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT;
    view->request(argument(0), kind, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER);
  } else if (verb == "navigate") {
    view->navigate(rest);
  } else if (verb == "frame-navigate") {
    view->frame_navigate(rest);
  } else if (verb == "new-window") {
    view->new_window(rest);
  } else if (verb == "permission") {
    view->permission(std::stoi(argument(0)), argument(1));
  } else if (verb == "fail-each-document") {
    s.failing_kind = std::stoi(rest);
    s.line("fail-each-document " + rest);
    view->fail_document(s.failing_kind, view->generation());
  } else if (verb == "process-failed") {
    const int kind = std::stoi(argument(0));
    s.line("process-failed " + rest);
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
      view->environment->browser_failed(argument(1) == "exited-first");
    } else {
      view->process_failed(kind);
    }
  } else if (verb == "message") {
    view->page_message("", rest, true);
  } else if (verb == "message-as") {
    const auto space = rest.find(' ');
    view->page_message(rest.substr(0, space), rest.substr(space + 1), true);
  } else if (verb == "message-json") {
    view->page_message("", rest, false);
  } else if (verb == "context-menu") {
    view->context_menu(rest == "editable");
  } else if (verb == "post-from-worker") {
    Ptr<View> target(view);
    std::thread([target] { target->PostWebMessageAsJson(L"{\"from\":\"worker\"}"); }).join();
  } else {
    s.fault("unknown action " + s.script[s.next_action]);
  }
  ++s.next_action;
  s.post(play_script);
}

LRESULT CALLBACK run_procedure(HWND handle, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRun) {
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
    (*task)();
    return 0;
  }
  if (message == WM_TIMER && wparam == kWaitTimer) {
    KillTimer(handle, kWaitTimer);
    play_script();
    return 0;
  }
  if (message == WM_TIMER && wparam >= kFirstDelayTimer) {
    KillTimer(handle, wparam);
    Stage& s = stage();
    const auto found = s.delayed.find(wparam);
    if (found == s.delayed.end()) return 0;
    const std::function<void()> task = std::move(found->second);
    s.delayed.erase(found);
    task();
    return 0;
  }
  return DefWindowProcW(handle, message, wparam, lparam);
}

// The log, the configuration and the message window, made at the first
// request for an environment.
void set_up_stage(Stage& s) {
  s.creator = GetCurrentThreadId();
  s.dir = environment_variable(L"BRINDLE_DOUBLE_DIR");
  s.log.open(s.dir + "/log.txt", std::ios::app | std::ios::binary);
  std::ifstream script(environment_variable(L"BRINDLE_DOUBLE_SCRIPT"));
  for (std::string line; std::getline(script, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) s.script.push_back(line);
  }
  const std::string runtime = environment_variable(L"BRINDLE_DOUBLE_RUNTIME");
  for (const Runtime& known : kRuntimes) {
    if (runtime == known.version) s.runtime = known;
  }
  s.failures = parse_failures(environment_variable(L"BRINDLE_DOUBLE_FAIL"));

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = run_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"brindle-webview2-double";
  RegisterClassExW(&window_class);
  s.messages = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               window_class.hInstance, nullptr);
  s.line("runtime " + std::string(s.runtime.version));
}

// The WEBVIEW2_* variables the process environment holds, "NAME=value"
// separated by spaces, or "none".
std::string loader_variables() {
  std::string found;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; entry != nullptr && *entry != L'\0'; entry += wcslen(entry) + 1) {
    const std::string text = narrow(entry);
    if (text.size() > 9 && CompareStringOrdinal(wide(text.substr(0, 9)).c_str(), 9, L"WEBVIEW2_", 9, TRUE) == CSTR_EQUAL) {
      found += (found.empty() ? "" : " ") + text;
    }
  }
  FreeEnvironmentStringsW(block);
  return found.empty() ? "none" : found;
}

}  // namespace

HRESULT unimplemented(const char* method) {
  stage().fault(std::string("unimplemented ") + method);
  return E_NOTIMPL;
}

}  // namespace brindle::webview2_double

using namespace brindle::webview2_double;

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  Stage& s = stage();
  // Set up once; an engine that makes its web views anew asks again.
  if (s.messages == nullptr) set_up_stage(s);
  if (const HRESULT refused = enter("CreateCoreWebView2EnvironmentWithOptions"); refused != S_OK) return refused;
  APTTYPE apartment{};
  APTTYPEQUALIFIER qualifier{};
  const HRESULT com = CoGetApartmentType(&apartment, &qualifier);
  if (com == CO_E_NOTINITIALIZED || FAILED(com)) {
    s.line("environment-refused COM not initialised");
    return CO_E_NOTINITIALIZED;
  }
  if (apartment != APTTYPE_STA && apartment != APTTYPE_MAINSTA) {
    s.line("environment-refused not a single-threaded apartment");
    return RPC_E_CHANGED_MODE;
  }
  if (handler == nullptr) return E_INVALIDARG;
  // The loader's documented overrides.
  std::string browser = text_of(browser_folder);
  std::string data = text_of(data_folder);
  std::string arguments;
  if (const std::string value = environment_variable(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"); !value.empty()) {
    browser = value;
  }
  if (const std::string value = environment_variable(L"WEBVIEW2_USER_DATA_FOLDER"); !value.empty()) data = value;
  arguments = environment_variable(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS");
  s.line("loader-variables " + loader_variables());
  const std::string failure = s.planned("environment");
  const int number = s.calls["environment"];
  s.line("environment " + std::to_string(number) + " browser-folder=" + browser + " arguments=" + arguments +
         " options=" + (options == nullptr ? "0" : "1") + " data-folder=" + data);
  Ptr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done(handler);
  s.post([done, failure, number] {
    if (!failure.empty()) {
      stage().line("environment-failed " + failure);
      done->Invoke(result_of(failure), nullptr);
      return;
    }
    // A browser process that is still exiting holds the user data folder.
    if (stage().exiting > 0) {
      stage().line("environment-failed invalid-state the folder's browser process is still exiting");
      done->Invoke(kInvalidState, nullptr);
      return;
    }
    auto environment = make<Environment>(number);
    stage().environments.push_back(Ptr<IUnknown>(static_cast<ICoreWebView2Environment*>(environment.get())));
    stage().line("environment-created " + std::to_string(number));
    complete("environment", done, S_OK, environment.get());
  });
  return S_OK;
}
