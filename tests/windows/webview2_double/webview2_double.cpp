// A test double of the WebView2 loader (WebView2Loader.dll), built in the
// test tree only and never shipped. It implements the part of the SDK's
// interfaces that the shell's engine uses, compiled against the real
// WebView2.h (through generated stubs), and plays the page:
//
// - BRINDLE_DOUBLE_DIR names a folder; the double appends to log.txt there
//   one line per thing the engine asked for or answered, each prefixed with
//   the milliseconds since the environment was asked for, and writes the
//   body of every served response to body-<n>.
// - BRINDLE_DOUBLE_SCRIPT names a file of actions, one a line, played in
//   order once the first document has been requested:
//     request <uri>            asks the engine for a resource
//     navigate <uri>           the page navigates (NavigationStarting)
//     process-failed <kind>    a process of the web view failed
//                              (COREWEBVIEW2_PROCESS_FAILED_KIND as a number)
//     message <source> <text>  the page posts <text> from the origin <source>;
//                              {token} in <text> becomes the bridge script's
//                              call token
//     wait-posted <n>          waits until the engine has posted n messages
//     wait-navigated <n>       waits until the engine has navigated n times
//     close                    sends WM_CLOSE to the window
// - BRINDLE_DOUBLE_FAIL set to "environment" or "controller" makes the
//   creation of that object fail (E_FAIL to its completion handler).
//
// Everything is called back on the thread that created the environment,
// asynchronously through its messages, as the real web view does.
#include <windows.h>
#include <objbase.h>
#include <shlwapi.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "com.h"
#include "webview2_stubs.h"

namespace brindle::webview2_double {
namespace {

// The double's objects count references and answer QueryInterface as the
// engine's own callbacks do.
using host::com::narrow;
using host::com::Object;
using host::com::Ptr;
using host::com::wide;

// Carries a task to the double's message window: lParam holds a pointer to a heap-allocated
// std::function, which run_procedure() takes over and frees.
constexpr UINT kRun = WM_APP + 7;

template <class T, class... Args>
Ptr<T> make(Args&&... args) {
  return Ptr<T>::adopt(new T(std::forward<Args>(args)...));
}

// Copies the text as a wide string into memory from CoTaskMemAlloc, because COM string results are
// released by the caller with CoTaskMemFree. The extra element is the terminator: "GET" takes four
// wchar_t, 8 bytes on Windows. Null when the allocation fails.
LPWSTR co_string(std::string_view text) {
  const std::wstring value = wide(text);
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((value.size() + 1) * sizeof(wchar_t)));
  if (out != nullptr) std::copy(value.c_str(), value.c_str() + value.size() + 1, out);
  return out;
}

// Spells line breaks out as two visible characters, so that headers or JSON holding several lines
// still take one line of the log.
std::string escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out.push_back(c);
  }
  return out;
}

// What the double shares across its objects: the log, the script and the
// message window on the engine's thread.
struct Stage {
  std::string dir;
  std::mutex log_mutex;  // guards log (the window watcher writes too)
  std::ofstream log;
  // Taken when stage() builds the object, which happens in the first request for an environment.
  // Later requests do not reset it, so the times in the log keep rising across restarts of the web
  // view.
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  // Null until set_up_stage() has run, which is also how the exported function tells that the
  // set-up is still to be done.
  HWND messages = nullptr;
  // The window given with the latest request for a controller; the script's close action is sent
  // to it.
  HWND parent = nullptr;
  std::vector<std::string> script;
  // Index of the action to play next. It moves on only when an action is finished, so a wait that
  // is not yet met is read again from the same line.
  std::size_t next_action = 0;
  // Set by the first navigation that is not cancelled and never cleared, so later navigations
  // cannot start a second run through the script.
  bool playing = false;
  // Cut out of the bridge script when the engine registers it; replaces {token} in the text of
  // message actions.
  std::string token;
  std::string fail;
  // Counts over the life of the process, without a reset, so the number in wait-posted is a total
  // and not a count since the previous action.
  int posted = 0;
  // Counts the engine's own calls to Navigate. The script's navigate actions do not go through
  // that method and are not included.
  int navigated = 0;
  int bodies = 0;

  // Callable from any thread. The time is read before the lock is taken, so two threads writing at
  // once may leave neighbouring lines with times slightly out of order. The flush puts each line
  // in the file at once, so the log can be read while the program runs and keeps its lines if the
  // program ends abruptly.
  void line(const std::string& text) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::lock_guard lock(log_mutex);
    log << ms << ' ' << text << '\n';
    log.flush();
  }

  // Queues the task and returns before it runs; the window procedure runs it later on the thread
  // that owns the window. That thread must keep pumping messages or nothing happens. The task
  // moves to the heap because it outlives this call, and ownership goes with the message.
  void post(std::function<void()> task) const {
    PostMessageW(messages, kRun, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(task))));
  }
};

// The instance is deliberately never deleted, so the detached threads that poll and watch can
// still reach it while the process is shutting down.
Stage& stage() {
  static Stage* const instance = new Stage();  // lives as long as the process
  return *instance;
}

LRESULT CALLBACK run_procedure(HWND handle, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRun) {
    // Owned before it is called, so the task and the references it captured are released on this
    // thread once it has run.
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
    (*task)();
    return 0;
  }
  // Everything else takes the default route, including the messages sent while the window is being
  // created, which must succeed for CreateWindowExW to return a handle.
  return DefWindowProcW(handle, message, wparam, lparam);
}

// Lists each interface version up to 5, so the engine can query for the later ones and reach their
// setters. The setters only log; no value is stored or changes how the double behaves.
class Settings final : public Object<StubICoreWebView2Settings5> {
 public:
  Settings()
      : Object({&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3,
                 &IID_ICoreWebView2Settings4, &IID_ICoreWebView2Settings5}) {}
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL v) override { return set("script", v); }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) override { return set("web-message", v); }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override { return set("devtools", v); }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override { return set("context-menus", v); }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override { return set("status-bar", v); }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override { return set("zoom", v); }
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL v) override { return set("accelerator-keys", v); }
  HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL v) override { return set("pinch-zoom", v); }

 private:
  // Any non-zero BOOL is logged as 1, so the log does not depend on which true value the engine
  // passed.
  static HRESULT set(const char* name, BOOL value) {
    stage().line(std::string("setting ") + name + "=" + (value ? "1" : "0"));
    return S_OK;
  }
};

// Holds what the engine gave to CreateWebResourceResponse until it comes back through
// put_Response, where View::request() reads the fields directly.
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

class Request final : public Object<StubICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::string uri) : Object({&IID_ICoreWebView2WebResourceRequest}), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    *method = co_string("GET");
    return S_OK;
  }

 private:
  std::string uri_;
};

class ResourceArgs final : public Object<StubICoreWebView2WebResourceRequestedEventArgs> {
 public:
  // The temporary Ptr from make() ends with this initialiser, so request_ has to hold a reference
  // of its own to keep the Request alive.
  explicit ResourceArgs(std::string uri)
      : Object({&IID_ICoreWebView2WebResourceRequestedEventArgs}), request_(make<Request>(std::move(uri)).get()) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    // A COM out parameter hands the caller a reference to release, so one is added before the
    // pointer is given out.
    request_->AddRef();
    *request = request_.get();
    return S_OK;
  }
  // Every request is presented as a document load, whatever its address.
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    // Only the double's own responses come back here.
    response_ = static_cast<Response*>(response);
    return S_OK;
  }
  // Stays null when the engine sets no response; View::request() then logs "none".
  Ptr<Response> response_;

 private:
  Ptr<ICoreWebView2WebResourceRequest> request_;
};

class MessageArgs final : public Object<StubICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::string source, std::string text)
      : Object({&IID_ICoreWebView2WebMessageReceivedEventArgs}), source_(std::move(source)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    *source = co_string(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    *text = co_string(text_);
    return S_OK;
  }

 private:
  std::string source_;
  std::string text_;
};

class NavigationArgs final : public Object<StubICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit NavigationArgs(std::string uri)
      : Object({&IID_ICoreWebView2NavigationStartingEventArgs}), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancelled = cancel != FALSE;
    return S_OK;
  }
  // False unless the handler cancels, so a navigation goes ahead by default. View::navigate()
  // reads it right after the handler returns.
  bool cancelled = false;

 private:
  std::string uri_;
};

class ProcessFailedArgs final : public Object<StubICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(int kind) : Object({&IID_ICoreWebView2ProcessFailedEventArgs}), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    *kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind_);
    return S_OK;
  }

 private:
  int kind_;
};

// Plays the web view itself. It keeps one handler per event, a later registration replacing the
// earlier one, and calls it directly when the script or a navigation raises the event.
class View final : public Object<StubICoreWebView2> {
 public:
  View() : Object({&IID_ICoreWebView2}) {}

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    settings_->AddRef();
    *settings = settings_.get();
    return S_OK;
  }
  // One filter is kept, and the last one added wins. The resource context is not looked at.
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    filter_ = narrow(uri);
    stage().line("filter " + filter_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
    resource_ = handler;
    return handler_added("web-resource-requested", token);
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    message_ = handler;
    return handler_added("web-message-received", token);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    navigation_ = handler;
    return handler_added("navigation-starting", token);
  }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                        EventRegistrationToken* token) override {
    frame_navigation_ = handler;
    return handler_added("frame-navigation-starting", token);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    new_window_ = handler;
    return handler_added("new-window-requested", token);
  }
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                                                    EventRegistrationToken* token) override {
    permission_ = handler;
    return handler_added("permission-requested", token);
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                              EventRegistrationToken* token) override {
    process_failed_ = handler;
    return handler_added("process-failed", token);
  }
  // Keeps a copy of the script in bridge-script.js, replacing any earlier one, and picks the token
  // out of it. Completion is reported from a later message, so the engine must not count on it
  // before this call returns.
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    const std::string text = narrow(script);
    const auto at = text.find("const token = '");
    // The marker is 15 characters long, so at + 15 is the first character after the opening quote,
    // and the 32 from there are taken as the token. Without the marker the previous token stays.
    if (at != std::string::npos) stage().token = text.substr(at + 15, 32);
    std::ofstream(stage().dir + "/bridge-script.js", std::ios::binary) << text;
    stage().line("script-added bytes=" + std::to_string(text.size()));
    // Holds a reference to the handler until the posted task has called it, since the engine may
    // release its own once this method returns.
    Ptr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> done(handler);
    stage().post([done] { done->Invoke(S_OK, L"script-1"); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    const std::string address = narrow(uri);
    stage().line("navigate " + address);
    // Counted at the call, before NavigationStarting has been raised, so wait-navigated can be met
    // while the navigation itself is still queued.
    ++stage().navigated;
    // The captured reference keeps the view alive until the queued task has run.
    Ptr<View> self(this);
    stage().post([self, address] { self->navigate(address); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    stage().line("reload");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    stage().line("posted " + escape(narrow(json)));
    ++stage().posted;
    return S_OK;
  }

  // Fires NavigationStarting; a navigation not cancelled loads its document
  // (a resource request), and the first one starts the script.
  void navigate(const std::string& address) {
    auto args = make<NavigationArgs>(address);
    // The handler runs to its end inside this call, so its decision is in args by the next line.
    // With no handler registered the navigation is not cancelled.
    if (navigation_) navigation_->Invoke(this, args.get());
    stage().line("navigation " + address + " cancelled=" + (args->cancelled ? "1" : "0"));
    if (args->cancelled) return;
    request(address);
    // The first document has been requested by now. Play is posted rather than called, so this
    // navigation finishes before the first action starts.
    if (!stage().playing) {
      stage().playing = true;
      Ptr<View> self(this);
      stage().post([self] { self->play(); });
    }
  }

  void request(const std::string& address) {
    const std::string prefix = filter_.substr(0, filter_.find('*'));
    if (!resource_ || filter_.empty() || address.compare(0, prefix.size(), prefix) != 0) {
      stage().line("response " + address + " unfiltered");
      return;
    }
    auto args = make<ResourceArgs>(address);
    // The engine has to set its response before the handler returns, because it is looked for
    // immediately afterwards; a later answer would go unnoticed.
    resource_->Invoke(this, args.get());
    if (!args->response_) {
      stage().line("response " + address + " none");
      return;
    }
    const Response& response = *args->response_.get();
    // Incremented before use, so the first body goes to body-1. The number is shared by all views,
    // and only served responses use one up. Binary mode keeps the bytes exactly as the engine sent
    // them.
    const std::string body_file = "body-" + std::to_string(++stage().bodies);
    std::ofstream(stage().dir + "/" + body_file, std::ios::binary) << response.body;
    stage().line("response " + address + " status=" + std::to_string(response.status) + " body=" + body_file +
                 " headers=" + escape(response.headers));
  }

  // Plays the script's actions one after another, each as its own message.
  void play() {
    Stage& s = stage();
    // Posting stops here once the last action has been played, which ends the run.
    if (s.next_action >= s.script.size()) return;
    std::istringstream action(s.script[s.next_action]);
    std::string verb;
    action >> verb;
    Ptr<View> self(this);
    if (verb == "wait-posted" || verb == "wait-navigated") {
      int wanted = 0;
      action >> wanted;
      // With "wait-posted 2" and one message posted so far, 1 < 2 holds: a retry is arranged and
      // next_action stays put. Once the count reaches 2 the test fails and the code falls through
      // to the step at the end.
      if ((verb == "wait-posted" ? s.posted : s.navigated) < wanted) {
        // Polled: the answers arrive through the engine's own messages.
        std::thread([self] {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          stage().post([self] { self->play(); });
        }).detach();
        return;
      }
    } else if (verb == "request") {
      std::string address;
      action >> address;
      request(address);
    } else if (verb == "process-failed") {
      int kind = 0;
      action >> kind;
      s.line("process-failed " + std::to_string(kind));
      if (process_failed_) process_failed_->Invoke(this, make<ProcessFailedArgs>(kind).get());
    } else if (verb == "navigate") {
      std::string address;
      action >> address;
      navigate(address);
    } else if (verb == "message") {
      std::string source;
      action >> source;
      std::string text;
      // The text is the rest of the line with its inner spaces kept; only the blanks between
      // source and text are skipped.
      std::getline(action >> std::ws, text);
      // Replaces every occurrence, each seven characters long, with the token known at this
      // moment, so the bridge script must have been registered before the action is played.
      for (auto at = text.find("{token}"); at != std::string::npos; at = text.find("{token}")) {
        text.replace(at, 7, s.token);
      }
      s.line("message " + source);
      if (message_) message_->Invoke(this, make<MessageArgs>(source, text).get());
    } else if (verb == "close") {
      s.line("close");
      // Posted, not sent, so the window handles the close after this action has returned to the
      // message loop.
      PostMessageW(s.parent, WM_CLOSE, 0, 0);
    }
    // Reached by finished actions and met waits, and also by a verb that matches none of the
    // branches, which is passed over without a log line.
    ++s.next_action;
    // A fresh message for each action lets work the engine has already queued run between two
    // actions.
    s.post([self] { self->play(); });
  }

 private:
  // Hands out registration tokens from one counter shared by all views and events, starting at 1,
  // so no two registrations get the same value.
  static HRESULT handler_added(const char* name, EventRegistrationToken* token) {
    static std::int64_t next = 0;
    if (token != nullptr) token->value = ++next;
    stage().line(std::string("handler ") + name);
    return S_OK;
  }

  Ptr<Settings> settings_ = make<Settings>();
  std::string filter_;
  Ptr<ICoreWebView2WebResourceRequestedEventHandler> resource_;
  Ptr<ICoreWebView2WebMessageReceivedEventHandler> message_;
  Ptr<ICoreWebView2NavigationStartingEventHandler> navigation_;
  Ptr<ICoreWebView2NavigationStartingEventHandler> frame_navigation_;
  Ptr<ICoreWebView2NewWindowRequestedEventHandler> new_window_;
  Ptr<ICoreWebView2PermissionRequestedEventHandler> permission_;
  Ptr<ICoreWebView2ProcessFailedEventHandler> process_failed_;
};

// Creates its view along with itself and gives out that same one at every request. Sizing,
// showing, focusing and closing are logged and have no other effect.
class Controller final : public Object<StubICoreWebView2Controller> {
 public:
  Controller() : Object({&IID_ICoreWebView2Controller}) {}
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    // Logs the size and not the position: left 10 and right 810 give a width of 800.
    stage().line("bounds " + std::to_string(bounds.right - bounds.left) + "x" +
                 std::to_string(bounds.bottom - bounds.top));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    stage().line(std::string("controller-visible ") + (visible ? "1" : "0"));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    stage().line("controller-closed");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    stage().line("focus");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    view_->AddRef();
    *view = view_.get();
    return S_OK;
  }

 private:
  Ptr<View> view_ = make<View>();
};

// The window as the engine made it, before anything is shown.
std::string describe_window(HWND window) {
  wchar_t title[256] = {};
  GetWindowTextW(window, title, 256);
  // A client rectangle starts at 0,0, so its right and bottom are the width and height printed
  // below.
  RECT client{};
  GetClientRect(window, &client);
  RECT outer{};
  GetWindowRect(window, &outer);
  const LONG style = GetWindowLongW(window, GWL_STYLE);
  MINMAXINFO limits{};
  // Asks the engine's window procedure for its limits directly; SendMessageW returns after it has
  // filled in the structure.
  SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  // The least client area: the least window less its frame.
  const LONG frame_x = (outer.right - outer.left) - (client.right - client.left);
  // The limits count the whole window. With an outer width of 816 and a client width of 800 the
  // frame takes 16, so a least width of 656 is logged as 640.
  const LONG frame_y = (outer.bottom - outer.top) - (client.bottom - client.top);
  std::ostringstream out;
  // WS_CAPTION is made of two style bits, so both must be set for a caption to count; the sizing
  // border is a single bit and needs only a non-zero test.
  out << "window title=" << narrow(title) << " client=" << client.right << "x" << client.bottom
      << " min-client=" << limits.ptMinTrackSize.x - frame_x << "x" << limits.ptMinTrackSize.y - frame_y
      << " visible=" << (IsWindowVisible(window) ? 1 : 0) << " maximized=" << (IsZoomed(window) ? 1 : 0)
      << " sizing-border=" << ((style & WS_THICKFRAME) != 0 ? 1 : 0)
      << " caption=" << ((style & WS_CAPTION) == WS_CAPTION ? 1 : 0)
      << " icon=" << (GetClassLongPtrW(window, GCLP_HICON) != 0 ? 1 : 0);
  return out.str();
}

// Logs the moment the window first becomes visible, whoever shows it.
void watch_window(HWND window) {
  // Looks every 5 ms, so the logged time can trail the real one by about that much. The thread
  // ends after the first sighting, or when the window is destroyed without having been seen.
  std::thread([window] {
    while (IsWindow(window) != FALSE) {
      if (IsWindowVisible(window) != FALSE) {
        stage().line("window-shown");
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }).detach();
}

class Environment final : public Object<StubICoreWebView2Environment> {
 public:
  Environment() : Object({&IID_ICoreWebView2Environment}) {}
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    stage().parent = parent;
    // Logged before this call returns, so the line shows the window's state at the moment the
    // engine asked for the controller.
    stage().line(describe_window(parent));
    watch_window(parent);
    Ptr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(handler);
    stage().post([done] {
      // The simulated failure arrives through the handler; the call that asked for the controller
      // has already returned S_OK.
      if (stage().fail == "controller") {
        stage().line("controller-failed");
        done->Invoke(E_FAIL, nullptr);
        return;
      }
      // This local reference ends with the task, so the engine must take its own inside Invoke to
      // keep the controller.
      auto controller = make<Controller>();
      stage().line("controller-created");
      done->Invoke(S_OK, controller.get());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    std::string body;
    // Null content is a response with an empty body. Otherwise the stream is read from its current
    // position in pieces of up to 4096 bytes, until a read fails or brings nothing.
    if (content != nullptr) {
      char buffer[4096];
      ULONG got = 0;
      while (SUCCEEDED(content->Read(buffer, sizeof buffer, &got)) && got > 0) body.append(buffer, got);
    }
    *response = new Response(status, narrow(headers == nullptr ? L"" : headers), std::move(body));
    return S_OK;
  }
};

std::string environment_variable(const wchar_t* name) {
  wchar_t value[MAX_PATH * 2] = {};
  const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH * 2);
  // On success the length leaves out the terminator; for a value that does not fit, it is the size
  // needed. The buffer holds 520 characters, so 519 is the longest value accepted. An unset
  // variable and one that is too long both come back as an empty string.
  return length == 0 || length >= MAX_PATH * 2 ? std::string() : narrow(std::wstring_view(value, length));
}

// The log, the script and the message window, made at the first request
// for an environment.
void set_up_stage(Stage& s) {
  s.dir = environment_variable(L"BRINDLE_DOUBLE_DIR");
  // Opened for appending, so a further run with the same folder adds to the log instead of
  // replacing it.
  s.log.open(s.dir + "/log.txt", std::ios::app | std::ios::binary);
  std::ifstream script(environment_variable(L"BRINDLE_DOUBLE_SCRIPT"));
  for (std::string line; std::getline(script, line);) {
    // A carriage return left at the end would become part of a message's text. Empty lines are
    // dropped and never become actions.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) s.script.push_back(line);
  }

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = run_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"brindle-webview2-double";
  RegisterClassExW(&window_class);
  // A message-only window is never shown and belongs to the thread that creates it. That ties
  // every posted task to the thread that first asked for an environment.
  s.messages = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               window_class.hInstance, nullptr);
  s.fail = environment_variable(L"BRINDLE_DOUBLE_FAIL");
}

}  // namespace
}  // namespace brindle::webview2_double

using namespace brindle::webview2_double;

// The loader's entry point, through which the engine reaches everything else here. It returns S_OK
// even when a failure is simulated; the outcome reaches the engine through the handler, from a
// later message. A repeated call makes a new environment but keeps the log, the counters and the
// position in the script.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  Stage& s = stage();
  // Set up once; an engine that restarts its web views asks again.
  if (s.messages == nullptr) set_up_stage(s);
  // Null folders are logged as empty, and for the options only their presence is noted.
  s.line("environment browser-folder=" + narrow(browser_folder == nullptr ? L"" : browser_folder) +
         " data-folder=" + narrow(data_folder == nullptr ? L"" : data_folder) +
         " options=" + (options == nullptr ? "0" : "1"));
  Ptr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done(handler);
  s.post([done] {
    if (stage().fail == "environment") {
      stage().line("environment-failed");
      done->Invoke(E_FAIL, nullptr);
      return;
    }
    auto environment = make<Environment>();
    stage().line("environment-created");
    done->Invoke(S_OK, environment.get());
  });
  return S_OK;
}
