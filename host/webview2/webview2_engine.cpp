// The host's engine on Windows: a Win32 window holding a WebView2 controller.
//
// The page lives on the application's own origin (page_call.h), which the
// engine serves from the embedded files through WebResourceRequested; the
// WebView2 loader is loaded at run time from the executable's folder, so a
// machine without the WebView2 Runtime fails start-up with a plain message
// rather than a missing-DLL dialog. Environment and controllers are created
// asynchronously on the main thread; `on_ready` runs once all exist.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>

#include "../src/engine.h"
#include "../src/engine_policy.h"
#include "../src/page_call.h"
#include "../src/webview2_channel.h"
#include "WebView2.h"
#include "com.h"

namespace brindle::host {
namespace {

using com::narrow;
using com::Ptr;
using com::take_string;
using com::wide;

// The icon group that the program file's resources carry.
constexpr int kIconResource = 32512;
// Main-loop tasks are due (posted to the task window).
constexpr UINT kRunTasks = WM_APP + 1;
constexpr wchar_t kTaskWindowClass[] = L"brindle-tasks";

constexpr char kMissingRuntime[] =
    "the WebView2 Runtime is missing: install the WebView2 Runtime and start the program again";

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

std::string describe(const char* what, HRESULT result) {
  if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return kMissingRuntime;
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  return std::string(what) + " (HRESULT " + code + ")";
}

// The permission's name as the policy takes it.
std::string permission_name(COREWEBVIEW2_PERMISSION_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PERMISSION_KIND_MICROPHONE: return "microphone";
    case COREWEBVIEW2_PERMISSION_KIND_CAMERA: return "camera";
    case COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION: return "geolocation";
    case COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS: return "notifications";
    case COREWEBVIEW2_PERMISSION_KIND_OTHER_SENSORS: return "sensors";
    case COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ: return "clipboard-read";
    default: return "other";
  }
}

struct Window {
  WindowConfig config;
  HWND handle = nullptr;
  DWORD style = 0;
  DWORD extended_style = 0;
  Ptr<ICoreWebView2Controller> controller;
  Ptr<ICoreWebView2> view;
};

class WebView2Engine final : public Engine {
 public:
  Status start(const AppConfig& config) override {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(com)) return Error{describe("cannot start COM", com)};
    instance_ = GetModuleHandleW(nullptr);
    identity_ = config.identity;
    class_name_ = wide(identity_.package_name);

    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &WebView2Engine::window_procedure;
    window_class.hInstance = instance_;
    window_class.hIcon = static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                                       GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    window_class.hIconSm =
        static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                      GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = class_name_.c_str();
    if (RegisterClassExW(&window_class) == 0) return Error{"cannot register the window class"};

    // Tasks for the main thread go to a message-only window of their own:
    // posted thread messages would be lost while a modal loop (moving or
    // sizing the window) runs.
    WNDCLASSEXW task_class{};
    task_class.cbSize = sizeof task_class;
    task_class.lpfnWndProc = &WebView2Engine::task_procedure;
    task_class.hInstance = instance_;
    task_class.lpszClassName = kTaskWindowClass;
    if (RegisterClassExW(&task_class) == 0) return Error{"cannot register the task window class"};
    tasks_window_ = CreateWindowExW(0, kTaskWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance_, this);
    if (tasks_window_ == nullptr) return Error{"cannot create the task window"};
    return {};
  }

  AppOrigin origin() const override { return kWebView2Origin; }

  std::string channel_script() const override { return std::string(webview2_channel_script()); }

  Status create_windows(const AppConfig& config, PageFiles files, const std::string& bridge_script,
                        EngineEvents& events) override {
    events_ = &events;
    files_ = files;
    bridge_script_ = wide(bridge_script);
    for (const WindowConfig& wanted : config.windows) {
      auto window = std::make_unique<Window>();
      window->config = wanted;
      if (!make_window(*window)) return Error{"cannot create the window " + wanted.label};
      windows_.emplace(wanted.label, std::move(window));
    }
    return create_environment();
  }

  bool has_window(const std::string& label) const override { return windows_.contains(label); }

  Status show_window(const std::string& label) override {
    const auto found = windows_.find(label);
    if (found == windows_.end()) return Error{"no window labelled " + label};
    Window& window = *found->second;
    ShowWindow(window.handle, SW_SHOWNORMAL);
    if (window.config.focus_when_shown) SetForegroundWindow(window.handle);
    if (window.controller) {
      window.controller->put_IsVisible(TRUE);
      if (window.config.focus_when_shown) {
        window.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      }
    }
    return {};
  }

  void post_to_main(std::function<void()> task) override {
    bool wake = false;
    {
      std::lock_guard lock(tasks_mutex_);
      wake = tasks_.empty();
      tasks_.push_back(std::move(task));
    }
    // One message per batch: the task window drains the whole queue.
    if (wake) PostMessageW(tasks_window_, kRunTasks, 0, 0);
  }

  [[noreturn]] void run_loop() override {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    end_process();
  }

 private:
  [[noreturn]] static void end_process() {
    // Nothing is torn down: the runtime sees the end of its input when the
    // process is gone.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
  }

  bool make_window(Window& window) {
    const WindowConfig& wanted = window.config;
    window.style = wanted.decorated ? WS_OVERLAPPEDWINDOW : WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX;
    if (!wanted.resizable) window.style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
    window.extended_style = WS_EX_APPWINDOW;
    const SIZE outer = outer_size(window, wanted.width, wanted.height);
    // Hidden, at the system's default place; shown by the set-up hook.
    window.handle = CreateWindowExW(window.extended_style, class_name_.c_str(), wide(wanted.title).c_str(),
                                    window.style, CW_USEDEFAULT, CW_USEDEFAULT, outer.cx, outer.cy, nullptr,
                                    nullptr, instance_, this);
    if (window.handle == nullptr) return false;
    SetPropW(window.handle, L"brindle-window", &window);
    return true;
  }

  // The window size whose client area is `width` x `height`.
  static SIZE outer_size(const Window& window, int width, int height) {
    RECT rect{0, 0, width, height};
    AdjustWindowRectEx(&rect, window.style, FALSE, window.extended_style);
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
  }

  Status create_environment() {
    const auto folder = executable_folder();
    if (!folder.ok()) return folder.error();
    const std::wstring loader_path = (folder.value() / L"WebView2Loader.dll").wstring();
    // Loaded only from beside the executable, never from the search path.
    HMODULE loader = LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (loader == nullptr) return Error{kMissingRuntime};
    auto create = reinterpret_cast<CreateEnvironment>(
        reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
    if (create == nullptr) return Error{kMissingRuntime};

    auto done = com::callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [this](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
          if (FAILED(result) || environment == nullptr) {
            failed(describe("cannot create the WebView2 environment", result));
            return S_OK;
          }
          environment_ = environment;
          for (auto& [label, window] : windows_) create_controller(*window);
          return S_OK;
        });
    const HRESULT result = create(nullptr, data_folder().c_str(), nullptr, done.get());
    if (FAILED(result)) return Error{describe("cannot create the WebView2 environment", result)};
    return {};
  }

  // %LOCALAPPDATA%\<identifier>: the web view keeps its storage there
  // between runs.
  std::wstring data_folder() const {
    PWSTR local = nullptr;
    std::wstring folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)) && local != nullptr) {
      folder = std::wstring(local) + L"\\" + wide(identity_.identifier);
    }
    CoTaskMemFree(local);
    return folder;  // empty: WebView2's default beside the executable
  }

  void create_controller(Window& window) {
    auto done = com::callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [this, &window](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
          if (FAILED(result) || controller == nullptr) {
            failed(describe("cannot create the web view", result));
            return S_OK;
          }
          window.controller = controller;
          if (FAILED(controller->get_CoreWebView2(window.view.out())) || !window.view) {
            failed("cannot create the web view");
            return S_OK;
          }
          set_up_view(window);
          if (!started_ && ++ready_windows_ == windows_.size()) {
            started_ = true;
            events_->on_ready();
          }
          return S_OK;
        });
    const HRESULT result = environment_->CreateCoreWebView2Controller(window.handle, done.get());
    if (FAILED(result)) failed(describe("cannot create the web view", result));
  }

  // Creating the environment or a web view failed: at start that ends the
  // start-up; after a restart the window stays empty and can still be closed.
  void failed(const std::string& error) {
    if (!started_) events_->on_start_failed(error);
  }

  // The browser process behind every web view has gone, and with it the
  // environment and its controllers. New ones are made for the same windows
  // and load the console again; the set-up hook does not run again.
  void restart_web_views() {
    for (auto& [label, window] : windows_) {
      if (window->controller) window->controller->Close();
      window->controller = Ptr<ICoreWebView2Controller>();
      window->view = Ptr<ICoreWebView2>();
    }
    environment_ = Ptr<ICoreWebView2Environment>();
    (void)create_environment();  // a failure leaves the windows empty
  }

  void set_up_view(Window& window) {
    ICoreWebView2* view = window.view.get();
    resize(window);
    window.controller->put_IsVisible(IsWindowVisible(window.handle));

    Ptr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(view->get_Settings(settings.out())) && settings) {
      settings->put_IsScriptEnabled(TRUE);
      settings->put_IsWebMessageEnabled(TRUE);
      settings->put_AreDevToolsEnabled(FALSE);
      settings->put_AreDefaultContextMenusEnabled(FALSE);
      settings->put_IsStatusBarEnabled(FALSE);
      settings->put_IsZoomControlEnabled(FALSE);
      if (auto keys = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
        keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
      }
      if (auto pinch = settings.query<ICoreWebView2Settings5>(IID_ICoreWebView2Settings5)) {
        pinch->put_IsPinchZoomEnabled(FALSE);
      }
    }

    // Requests on the own origin only; the filter takes a wildcard pattern.
    const std::wstring filter = wide(app_address(kWebView2Origin, "*"));
    view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    EventRegistrationToken token{};
    view->add_WebResourceRequested(
        com::callback<ICoreWebView2WebResourceRequestedEventHandler>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) { return serve(args); })
            .get(),
        &token);
    view->add_WebMessageReceived(
        com::callback<ICoreWebView2WebMessageReceivedEventHandler>(
            IID_ICoreWebView2WebMessageReceivedEventHandler,
            [this](ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) {
              return on_message(sender, args);
            })
            .get(),
        &token);
    // Navigation away from the own origin is refused, in the top frame and
    // in every frame.
    auto navigation = com::callback<ICoreWebView2NavigationStartingEventHandler>(
        IID_ICoreWebView2NavigationStartingEventHandler,
        [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
          LPWSTR uri = nullptr;
          const std::string address = SUCCEEDED(args->get_Uri(&uri)) ? take_string(uri) : std::string();
          if (navigation_verdict(kWebView2Origin, address) == Verdict::refuse) args->put_Cancel(TRUE);
          return S_OK;
        });
    view->add_NavigationStarting(navigation.get(), &token);
    view->add_FrameNavigationStarting(navigation.get(), &token);
    view->add_NewWindowRequested(
        com::callback<ICoreWebView2NewWindowRequestedEventHandler>(
            IID_ICoreWebView2NewWindowRequestedEventHandler,
            [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
              LPWSTR uri = nullptr;
              const std::string address = SUCCEEDED(args->get_Uri(&uri)) ? take_string(uri) : std::string();
              // Handled without a new web view: no window opens.
              if (new_window_verdict(address) == Verdict::refuse) args->put_Handled(TRUE);
              return S_OK;
            })
            .get(),
        &token);
    view->add_PermissionRequested(
        com::callback<ICoreWebView2PermissionRequestedEventHandler>(
            IID_ICoreWebView2PermissionRequestedEventHandler,
            [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) -> HRESULT {
              LPWSTR uri = nullptr;
              const std::string origin = SUCCEEDED(args->get_Uri(&uri)) ? take_string(uri) : std::string();
              COREWEBVIEW2_PERMISSION_KIND kind{};
              args->get_PermissionKind(&kind);
              if (permission_verdict(origin, permission_name(kind)) == Verdict::refuse) {
                args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
              }
              return S_OK;
            })
            .get(),
        &token);
    // The console comes back after its page's process dies, as on Linux;
    // calls that were in flight are answered into the discarded page. When
    // the browser process itself is gone, the web views are made anew, once
    // for all windows (each view reports it).
    view->add_ProcessFailed(
        com::callback<ICoreWebView2ProcessFailedEventHandler>(
            IID_ICoreWebView2ProcessFailedEventHandler,
            [this](ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
              COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
              if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
              if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
                  kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
                sender->Reload();
              } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
                const ICoreWebView2Environment* dead = environment_.get();
                post_to_main([this, dead] {
                  if (environment_.get() == dead) restart_web_views();
                });
              }
              return S_OK;
            })
            .get(),
        &token);

    // The bridge script is in place before the first navigation: the entry
    // document is loaded once the script's registration has completed.
    const std::wstring entry = wide(app_address(kWebView2Origin, window.config.entry));
    Ptr<ICoreWebView2> kept = window.view;
    view->AddScriptToExecuteOnDocumentCreated(
        bridge_script_.c_str(),
        com::callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
            [this, kept, entry](HRESULT result, LPCWSTR) -> HRESULT {
              if (FAILED(result)) events_->on_start_failed(describe("cannot add the bridge script", result));
              kept->Navigate(entry.c_str());
              return S_OK;
            })
            .get());
  }

  HRESULT serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
    Ptr<ICoreWebView2WebResourceRequest> request;
    LPWSTR raw_uri = nullptr;
    if (FAILED(args->get_Request(request.out())) || !request || FAILED(request->get_Uri(&raw_uri))) return S_OK;
    const WebView2Response answer = webview2_response(files_, take_string(raw_uri));
    // The stream holds its own copy of the body.
    Ptr<IStream> body = Ptr<IStream>::adopt(SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()),
                                                              static_cast<UINT>(answer.body.size())));
    Ptr<ICoreWebView2WebResourceResponse> response;
    if (SUCCEEDED(environment_->CreateWebResourceResponse(body.get(), answer.status, wide(answer.reason).c_str(),
                                                          wide(answer.headers).c_str(), response.out()))) {
      args->put_Response(response.get());
    }
    return S_OK;
  }

  // What a message becomes is the channel's decision (receive_web_message);
  // the engine reads the event and posts the answers to the view.
  HRESULT on_message(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR raw = nullptr;
    std::optional<std::string> posted;
    if (SUCCEEDED(args->TryGetWebMessageAsString(&raw))) posted = take_string(raw);
    LPWSTR source = nullptr;
    std::string origin = SUCCEEDED(args->get_Source(&source)) ? take_string(source) : std::string();
    Ptr<ICoreWebView2> view(sender);
    receive_web_message(*events_, std::move(origin), std::move(posted),
                        [view](std::string json) { view->PostWebMessageAsJson(wide(json).c_str()); });
    return S_OK;
  }

  static void resize(Window& window) {
    if (!window.controller) return;
    RECT client{};
    GetClientRect(window.handle, &client);
    window.controller->put_Bounds(client);
  }

  static LRESULT CALLBACK window_procedure(HWND handle, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* window = static_cast<Window*>(GetPropW(handle, L"brindle-window"));
    switch (message) {
      case WM_SIZE:
        if (window != nullptr) resize(*window);
        return 0;
      case WM_GETMINMAXINFO:
        if (window != nullptr && (window->config.min_width > 0 || window->config.min_height > 0)) {
          const SIZE least = outer_size(*window, window->config.min_width, window->config.min_height);
          auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
          limits->ptMinTrackSize.x = least.cx;
          limits->ptMinTrackSize.y = least.cy;
          return 0;
        }
        break;
      case WM_SETFOCUS:
        if (window != nullptr && window->controller) {
          window->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        }
        return 0;
      case WM_DESTROY:
        // Closing is never intercepted: the window goes at once and the
        // process with it.
        end_process();
      default:
        break;
    }
    return DefWindowProcW(handle, message, wparam, lparam);
  }

  static LRESULT CALLBACK task_procedure(HWND handle, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    } else if (message == kRunTasks) {
      auto* self = reinterpret_cast<WebView2Engine*>(GetWindowLongPtrW(handle, GWLP_USERDATA));
      if (self != nullptr) self->run_tasks();
      return 0;
    }
    return DefWindowProcW(handle, message, wparam, lparam);
  }

  void run_tasks() {
    std::deque<std::function<void()>> due;
    {
      std::lock_guard lock(tasks_mutex_);
      due.swap(tasks_);
    }
    for (auto& task : due) task();
  }

  HINSTANCE instance_ = nullptr;
  Identity identity_;
  std::wstring class_name_;
  EngineEvents* events_ = nullptr;
  PageFiles files_;
  std::wstring bridge_script_;
  Ptr<ICoreWebView2Environment> environment_;
  std::map<std::string, std::unique_ptr<Window>> windows_;  // by label
  std::size_t ready_windows_ = 0;
  bool started_ = false;  // on_ready has run

  HWND tasks_window_ = nullptr;
  std::mutex tasks_mutex_;  // guards tasks_
  std::deque<std::function<void()>> tasks_;
};

}  // namespace

std::unique_ptr<Engine> make_engine() { return std::make_unique<WebView2Engine>(); }

}  // namespace brindle::host
