// The host's engine on Windows: a Win32 window holding a WebView2 controller.
//
// The page lives on the application's own origin (page_call.h), which the
// engine serves from the embedded files through WebResourceRequested; the
// WebView2 loader is loaded at run time from the executable's folder, so a
// machine without the WebView2 Runtime fails start-up with a plain message
// rather than a missing-DLL dialog.
//
// WebView2's objects are made asynchronously on the main thread, in rounds:
// an environment, a controller for every window, the bridge script in each.
// A failed step is tried again from a fresh environment, as the WebView2
// reference asks (a runtime update may have removed the version in use),
// unless its error says that no retry can help. At start a round that fails
// ends start-up (`on_start_failed`); once the console runs, a failed round
// leaves a notice in the window instead, and the process runs on.
//
// Once the console runs, a failed page or browser process is mended within a
// budget (RecoveryBudget): a few reloads, then web views made anew from a
// fresh environment, then the notice. Every step runs after the WebView2
// handler that reported the failure has returned.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>

#include "engine.h"
#include "engine_policy.h"
#include "page_call.h"
#include "webview2_channel.h"
#include "webview2_recovery.h"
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
// The task window's timer for the next creation attempt; later timers run
// delayed tasks (post_after).
constexpr UINT_PTR kRetryTimer = 1;
constexpr UINT_PTR kFirstDelayedTimer = 16;
constexpr wchar_t kTaskWindowClass[] = L"brindle-tasks";
constexpr UINT kDefaultDpi = 96;
// The page's canvas in the dark scheme (surface/app.css, --color-canvas):
// what the window and the web view show before the page has drawn, so that
// nothing flashes white.
constexpr COLORREF kDarkCanvas = RGB(0x0e, 0x1b, 0x24);

constexpr char kMissingRuntime[] =
    "the WebView2 Runtime is missing: install the WebView2 Runtime and start the program again";
// Shown in the window when the web view cannot be made again after its
// browser process has gone.
constexpr wchar_t kStoppedNotice[] =
    L"\x63a7\x5236\x53f0\x5df2\x505c\x6b62\xff0c\x4e14\x65e0\x6cd5\x91cd\x65b0\x542f\x52a8\x3002"
    L"\x8bf7\x5173\x95ed\x6b64\x7a97\x53e3\xff0c\x7136\x540e\x91cd\x65b0\x6253\x5f00 Brindlecrew\x3002";

// The context menu keeps the edit commands (the names the WebView2
// reference gives its menu items) and loses the rest.
constexpr std::array<std::wstring_view, 4> kEditCommands{L"cut", L"copy", L"paste", L"selectAll"};

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

std::string describe(const char* what, HRESULT result) {
  if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return kMissingRuntime;
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  return std::string(what) + " (HRESULT " + code + ")";
}

// False for the errors that another attempt cannot mend: options that
// differ from those of a browser process already running for the same
// folder (the reference: no retry on ERROR_INVALID_STATE), no runtime at
// all, a user data folder that cannot be made, COM in the wrong mode. When
// web views are made anew after a browser process has gone (`rebuilding`),
// ERROR_INVALID_STATE is the documented race with that process, which may
// still hold the folder: another attempt, a moment later, can succeed.
bool retry_may_help(HRESULT result, bool rebuilding) {
  switch (result) {
    case HRESULT_FROM_WIN32(ERROR_INVALID_STATE):
      return rebuilding;
    case HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND):
    case HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED):
    case HRESULT_FROM_WIN32(ERROR_DISK_FULL):
    case HRESULT_FROM_WIN32(ERROR_FILE_EXISTS):
    case E_ACCESSDENIED:
    case CO_E_NOTINITIALIZED:
    case RPC_E_CHANGED_MODE:
      return false;
    default:
      return true;
  }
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

template <class Function>
Function system_function(const wchar_t* module, const char* name) {
  HMODULE loaded = GetModuleHandleW(module);
  if (loaded == nullptr) loaded = LoadLibraryExW(module, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (loaded == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(loaded, name)));
}

// Per-monitor (v2) DPI awareness, declared in code as the manifest carries
// no DPI declaration: without it Windows stretches the window as a bitmap on
// a scaled display. Each function is looked up, as older systems lack the
// newer ones; the first that succeeds counts.
void declare_dpi_awareness() {
  using SetContext = BOOL(WINAPI*)(HANDLE);
  using SetAwareness = HRESULT(WINAPI*)(int);
  using SetAware = BOOL(WINAPI*)();
  if (auto set = system_function<SetContext>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
    if (set(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4))) != FALSE) return;
  }
  if (auto set = system_function<SetAwareness>(L"shcore.dll", "SetProcessDpiAwareness")) {
    if (SUCCEEDED(set(2))) return;  // PROCESS_PER_MONITOR_DPI_AWARE
  }
  if (auto set = system_function<SetAware>(L"user32.dll", "SetProcessDPIAware")) set();
}

// The DPI that system metrics are given in.
UINT system_dpi() {
  using GetDpi = UINT(WINAPI*)();
  static const auto get = system_function<GetDpi>(L"user32.dll", "GetDpiForSystem");
  const UINT dpi = get != nullptr ? get() : 0;
  return dpi != 0 ? dpi : kDefaultDpi;
}

UINT dpi_of(HWND window) {
  using GetDpi = UINT(WINAPI*)(HWND);
  static const auto get = system_function<GetDpi>(L"user32.dll", "GetDpiForWindow");
  const UINT dpi = get != nullptr ? get(window) : 0;
  return dpi != 0 ? dpi : kDefaultDpi;
}

// The window rectangle around a client area of `rect` at `dpi`.
void adjust_for_dpi(RECT& rect, DWORD style, DWORD extended_style, UINT dpi) {
  using Adjust = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto adjust = system_function<Adjust>(L"user32.dll", "AdjustWindowRectExForDpi");
  if (adjust == nullptr || adjust(&rect, style, FALSE, extended_style, dpi) == FALSE) {
    AdjustWindowRectEx(&rect, style, FALSE, extended_style);
  }
}

// A high-contrast theme is on: the window keeps the system's colours.
bool high_contrast() {
  HIGHCONTRASTW contrast{};
  contrast.cbSize = sizeof contrast;
  return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0) != FALSE &&
         (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

// The system's colour scheme for apps: dark when "AppsUseLightTheme" is 0,
// unless a high-contrast theme, whose colours come first, is on.
bool dark_scheme() {
  if (high_contrast()) return false;
  DWORD light = 1;
  DWORD size = sizeof light;
  const LSTATUS status =
      RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  return status == ERROR_SUCCESS && light == 0;
}

// A dark title bar in the dark scheme (DWMWA_USE_IMMERSIVE_DARK_MODE: 20,
// and 19 on Windows 10 before 20H1); older systems keep theirs.
void set_dark_title_bar(HWND window, bool dark) {
  using SetAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
  static const auto set = system_function<SetAttribute>(L"dwmapi.dll", "DwmSetWindowAttribute");
  if (set == nullptr) return;
  const BOOL value = dark ? TRUE : FALSE;
  if (FAILED(set(window, 20, &value, sizeof value))) (void)set(window, 19, &value, sizeof value);
}

// The loader reads WEBVIEW2_* variables of the process environment before
// the arguments it is given: another browser folder or user data folder,
// extra browser arguments (a remote-debugging port, say), another release
// channel, a script debugger's pipe. Any local process that starts the
// program could set them and reach the page and its `bridge` command, so
// every one is removed before the environment is made.
void clear_loader_variables() {
  std::vector<std::wstring> names;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; entry != nullptr && *entry != L'\0'; entry += wcslen(entry) + 1) {
    const std::wstring_view text(entry);
    const auto equals = text.find(L'=', 1);  // names of drive folders start with '='
    if (equals != std::wstring_view::npos && equals > 9 &&
        CompareStringOrdinal(entry, 9, L"WEBVIEW2_", 9, TRUE) == CSTR_EQUAL) {
      names.emplace_back(text.substr(0, equals));
    }
  }
  FreeEnvironmentStringsW(block);
  for (const std::wstring& name : names) SetEnvironmentVariableW(name.c_str(), nullptr);
}

class WebView2Engine;

struct Window {
  WindowConfig config;
  WebView2Engine* engine = nullptr;
  HWND handle = nullptr;
  DWORD style = 0;
  DWORD extended_style = 0;
  UINT dpi = kDefaultDpi;
  bool minimized = false;
  Ptr<ICoreWebView2Controller> controller;
  Ptr<ICoreWebView2> view;
  bool script_ready = false;  // the bridge script is registered in `view`
  UnresponsiveStreak unresponsive;
  HWND notice = nullptr;  // the console could not be brought back
  HFONT notice_font = nullptr;  // its font, made for `dpi`
  bool reload_pending = false;   // a reload after a failure waits for its pause
};

class WebView2Engine final : public Engine {
 public:
  Status start(const AppConfig& config) override {
    // Before any window: the awareness of a process is fixed by its first.
    declare_dpi_awareness();
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(com)) return Error{describe("cannot start COM", com)};
    instance_ = GetModuleHandleW(nullptr);
    identity_ = config.identity;
    class_name_ = wide(identity_.package_name);
    // The taskbar groups the window with the shortcuts that carry the same
    // identifier (the installer's does); without one, WebView2 makes one up
    // for the window.
    (void)SetCurrentProcessExplicitAppUserModelID(wide(identity_.identifier).c_str());
    dark_ = dark_scheme();
    dark_brush_ = CreateSolidBrush(kDarkCanvas);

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
    window_class.hbrBackground = background_brush();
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
      window->engine = this;
      if (!make_window(*window)) return Error{"cannot create the window " + wanted.label};
      windows_.emplace(wanted.label, std::move(window));
    }
    if (const Status loaded = load_loader(); !loaded.ok()) return loaded;
    begin_round();
    return {};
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
  // Each controller is closed, the documented safe shutdown: the browser
  // process then releases the user data folder and writes what the page
  // stored. Nothing else is torn down: the runtime sees the end of its input
  // when the process is gone.
  [[noreturn]] void end_process() {
    for (auto& [label, window] : windows_) {
      if (window->controller) window->controller->Close();
    }
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
  }

  HBRUSH background_brush() const {
    return dark_ ? dark_brush_ : reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  }

  bool make_window(Window& window) {
    const WindowConfig& wanted = window.config;
    window.style = wanted.decorated ? WS_OVERLAPPEDWINDOW : WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX;
    if (!wanted.resizable) window.style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
    window.extended_style = WS_EX_APPWINDOW;
    // Hidden, at the system's default place; shown by the set-up hook. Its
    // size follows from the configured logical size once the window's DPI
    // is known.
    window.handle = CreateWindowExW(window.extended_style, class_name_.c_str(), wide(wanted.title).c_str(),
                                    window.style, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                    nullptr, nullptr, instance_, this);
    if (window.handle == nullptr) return false;
    SetPropW(window.handle, L"brindle-window", &window);
    window.dpi = dpi_of(window.handle);
    const SIZE outer = outer_size(window, wanted.width, wanted.height);
    SetWindowPos(window.handle, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    fit_to_work_area(window);
    set_dark_title_bar(window.handle, dark_);
    return true;
  }

  // A window larger than the work area of its monitor (1280 x 800 at 150 %
  // on a 1920 x 1080 screen) is shrunk to it and centred there.
  static void fit_to_work_area(const Window& window) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    RECT placed{};
    if (GetMonitorInfoW(MonitorFromWindow(window.handle, MONITOR_DEFAULTTONEAREST), &monitor) == FALSE ||
        GetWindowRect(window.handle, &placed) == FALSE) {
      return;
    }
    const SIZE least = outer_size(window, window.config.min_width, window.config.min_height);
    const PixelRect fitted = fit_window(PixelRect{placed.left, placed.top, placed.right, placed.bottom}, least.cx,
                                        least.cy,
                                        PixelRect{monitor.rcWork.left, monitor.rcWork.top, monitor.rcWork.right,
                                                  monitor.rcWork.bottom});
    if (fitted == PixelRect{placed.left, placed.top, placed.right, placed.bottom}) return;
    SetWindowPos(window.handle, nullptr, static_cast<int>(fitted.left), static_cast<int>(fitted.top),
                 static_cast<int>(fitted.width()), static_cast<int>(fitted.height()), SWP_NOZORDER | SWP_NOACTIVATE);
  }

  // The window size whose client area is `width` x `height` logical pixels
  // at the window's DPI.
  static SIZE outer_size(const Window& window, int width, int height) {
    RECT rect{0, 0, MulDiv(width, static_cast<int>(window.dpi), kDefaultDpi),
              MulDiv(height, static_cast<int>(window.dpi), kDefaultDpi)};
    adjust_for_dpi(rect, window.style, window.extended_style, window.dpi);
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
  }

  Status load_loader() {
    const auto folder = executable_folder();
    if (!folder.ok()) return folder.error();
    const std::wstring loader_path = (folder.value() / L"WebView2Loader.dll").wstring();
    // Loaded only from beside the executable, never from the search path.
    HMODULE loader = LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (loader == nullptr) return Error{kMissingRuntime};
    create_environment_ = reinterpret_cast<CreateEnvironment>(
        reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
    if (create_environment_ == nullptr) return Error{kMissingRuntime};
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

  // --- Rounds of creation.

  // Everything of a previous attempt goes; the first attempt starts now.
  void begin_round() {
    attempt_ = 0;
    attempt();
  }

  void attempt() {
    ++attempt_;
    const std::uint64_t round = ++generation_;
    discard_web_views();
    release_environment();
    clear_loader_variables();
    if (dark_) SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", dark_background_variable().c_str());
    auto done = com::callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [this, round](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
          if (round != generation_) return S_OK;
          if (FAILED(result) || environment == nullptr) {
            attempt_failed("cannot create the WebView2 environment", SUCCEEDED(result) ? E_POINTER : result);
            return S_OK;
          }
          environment_ = environment;
          watch_browser_exit();
          for (auto& [label, window] : windows_) {
            if (round != generation_) break;
            create_controller(*window, round);
          }
          return S_OK;
        });
    const HRESULT result = create_environment_(nullptr, data_folder().c_str(), nullptr, done.get());
    if (FAILED(result) && round == generation_) attempt_failed("cannot create the WebView2 environment", result);
  }

  // "FFRRGGBB": the dark canvas, opaque, for WEBVIEW2_DEFAULT_BACKGROUND_COLOR
  // (set this way, the colour holds from the web view's first frame).
  static std::wstring dark_background_variable() {
    wchar_t text[16];
    std::swprintf(text, 16, L"FF%02X%02X%02X", GetRValue(kDarkCanvas), GetGValue(kDarkCanvas),
                  GetBValue(kDarkCanvas));
    return text;
  }

  void create_controller(Window& window, std::uint64_t round) {
    auto done = com::callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [this, &window, round](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
          if (round != generation_) {
            if (controller != nullptr) controller->Close();
            return S_OK;
          }
          if (FAILED(result) || controller == nullptr) {
            attempt_failed("cannot create the web view", SUCCEEDED(result) ? E_POINTER : result);
            return S_OK;
          }
          window.controller = controller;
          const HRESULT got = controller->get_CoreWebView2(window.view.out());
          if (FAILED(got) || !window.view) {
            attempt_failed("cannot create the web view", FAILED(got) ? got : E_POINTER);
            return S_OK;
          }
          set_up_view(window);
          add_bridge_script(window, round);
          return S_OK;
        });
    const HRESULT result = environment_->CreateCoreWebView2Controller(window.handle, done.get());
    if (FAILED(result) && round == generation_) attempt_failed("cannot create the web view", result);
  }

  // The page is loaded only once the script's registration has completed:
  // the script runs in documents whose navigation starts after that.
  void add_bridge_script(Window& window, std::uint64_t round) {
    auto done = com::callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
        [this, &window, round](HRESULT result, LPCWSTR id) -> HRESULT {
          if (round != generation_) return S_OK;
          if (FAILED(result) || id == nullptr || *id == L'\0') {
            attempt_failed("cannot add the bridge script", FAILED(result) ? result : E_POINTER);
            return S_OK;
          }
          window.script_ready = true;
          round_done_if_complete(round);
          return S_OK;
        });
    const HRESULT result = window.view->AddScriptToExecuteOnDocumentCreated(bridge_script_.c_str(), done.get());
    if (FAILED(result) && round == generation_) attempt_failed("cannot add the bridge script", result);
  }

  // Every window has its web view with the bridge script: the round ends
  // after this completion handler has returned.
  void round_done_if_complete(std::uint64_t round) {
    for (const auto& [label, window] : windows_) {
      if (!window->script_ready) return;
    }
    post_to_main([this, round] {
      if (round == generation_) finish_round(round);
    });
  }

  // Start-up goes on (once: the set-up hook, which may wait for the
  // runtime's probe), and each window loads its page. After a rebuild the
  // keyboard goes back into the page of an active window.
  void finish_round(std::uint64_t round) {
    const bool rebuilt = started_;
    rebuilding_ = false;
    if (!started_) {
      started_ = true;
      events_->on_ready();
    }
    for (auto& [label, window] : windows_) {
      if (round != generation_) return;
      Window& shown = *window;
      if (shown.notice != nullptr) {
        DestroyWindow(shown.notice);
        shown.notice = nullptr;
      }
      const std::wstring entry = wide(app_address(kWebView2Origin, shown.config.entry));
      if (const HRESULT result = shown.view->Navigate(entry.c_str()); FAILED(result)) {
        attempt_failed("cannot load the page", result);
        return;
      }
      if (rebuilt && GetForegroundWindow() == shown.handle) {
        shown.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      }
    }
  }

  // An attempt failed: another follows after a pause, from a fresh
  // environment, while attempts are left and the error allows. Otherwise
  // start-up ends, or, once the console has run, the window says that it
  // stopped.
  void attempt_failed(const char* what, HRESULT result) {
    ++generation_;  // whatever of this attempt is still under way counts no more
    discard_web_views();
    release_environment();
    if (retry_may_help(result, rebuilding_) && attempt_ < kCreationAttempts) {
      SetTimer(tasks_window_, kRetryTimer, static_cast<UINT>(creation_pause(attempt_ + 1).count()), nullptr);
      return;
    }
    if (!started_) events_->on_start_failed(describe(what, result));
    stop_console();
  }

  // Nothing more is tried: the web views go, and each window says that the
  // console stopped. The process runs on until the user closes the window.
  void stop_console() {
    stopped_ = true;
    rebuilding_ = false;
    waiting_exit_of_ = 0;
    ++generation_;
    discard_web_views();
    release_environment();
    for (auto& [label, window] : windows_) show_notice(*window);
  }

  // Each window's controller is closed (the documented way to let its
  // browser process go) and released.
  void discard_web_views() {
    for (auto& [label, window] : windows_) {
      if (window->controller) window->controller->Close();
      window->controller = Ptr<ICoreWebView2Controller>();
      window->view = Ptr<ICoreWebView2>();
      window->script_ready = false;
      window->reload_pending = false;
      window->unresponsive.responded();
    }
  }

  void release_environment() {
    if (exit_source_) exit_source_->remove_BrowserProcessExited(exit_token_);
    exit_source_ = Ptr<ICoreWebView2Environment5>();
    environment_ = Ptr<ICoreWebView2Environment>();
  }

  // --- Recovery once the console runs.

  // The environment tells when its browser process has gone with all its
  // processes and released the user data folder (BrowserProcessExited,
  // where the runtime has it): only then is a new environment made on that
  // folder.
  void watch_browser_exit() {
    const std::uint64_t serial = ++environment_serial_;
    exit_source_ = environment_.query<ICoreWebView2Environment5>(IID_ICoreWebView2Environment5);
    if (!exit_source_) return;
    const HRESULT added = exit_source_->add_BrowserProcessExited(
        com::callback<ICoreWebView2BrowserProcessExitedEventHandler>(
            IID_ICoreWebView2BrowserProcessExitedEventHandler,
            [this, serial](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs* args) -> HRESULT {
              COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind = COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL;
              if (args != nullptr) (void)args->get_BrowserProcessExitKind(&kind);
              const bool failed = kind == COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED;
              post_to_main([this, serial, failed] { browser_exited(serial, failed); });
              return S_OK;
            })
            .get(),
        &exit_token_);
    if (FAILED(added)) exit_source_ = Ptr<ICoreWebView2Environment5>();
  }

  // BrowserProcessExited of the environment `serial`. It may come before or
  // after the web views' ProcessFailed: a failure that it reports first
  // starts the recovery by itself.
  void browser_exited(std::uint64_t serial, bool failed) {
    exited_serial_ = serial;
    if (waiting_exit_of_ == serial) {
      waiting_exit_of_ = 0;
      post_after(rebuild_pause_, [this, serial] { rebuild(serial); });
      return;
    }
    if (failed && serial == environment_serial_) browser_failed();
  }

  // The browser process of the current environment failed: every web view
  // is gone (each reports it; the first report counts).
  void browser_failed() {
    const std::uint64_t serial = environment_serial_;
    if (stopped_ || failed_serial_ == serial) return;
    failed_serial_ = serial;
    // Before the console runs, the round that lost its browser process
    // starts again, with its own attempts, outside the budget.
    if (!started_) {
      rebuild_after_exit(serial, std::chrono::milliseconds(0));
      return;
    }
    const RecoveryStep step = recovery_.browser_failed(RecoveryBudget::Clock::now());
    if (step.action == Recovery::stop) {
      stop_console();
      return;
    }
    rebuild_after_exit(serial, step.pause);
  }

  // A page that died or stopped responding: reloaded, or its web views made
  // anew, or the console stops, as the budget says.
  // Further reports of the same page while its reload waits count once.
  void page_failed(Window& window) {
    if (stopped_ || !started_ || window.reload_pending) return;
    const RecoveryStep step = recovery_.page_failed(RecoveryBudget::Clock::now());
    switch (step.action) {
      case Recovery::reload: {
        const std::uint64_t round = generation_;
        Window* const target = &window;
        window.reload_pending = true;
        post_after(step.pause, [this, round, target] {
          target->reload_pending = false;
          if (round == generation_ && target->view) target->view->Reload();
        });
        break;
      }
      case Recovery::rebuild:
        failed_serial_ = environment_serial_;
        rebuild_after_exit(environment_serial_, step.pause);
        break;
      case Recovery::stop:
        stop_console();
        break;
    }
  }

  // The web views of environment `serial` are closed now; new ones are made
  // once its browser process has exited (or, where the runtime cannot tell,
  // after a pause), but no later than kBrowserExitWait.
  void rebuild_after_exit(std::uint64_t serial, std::chrono::milliseconds pause) {
    ++generation_;
    discard_web_views();
    if (exited_serial_ == serial || !exit_source_) {
      post_after(exit_source_ ? pause : std::max(pause, kBrowserExitPause), [this, serial] { rebuild(serial); });
      return;
    }
    waiting_exit_of_ = serial;
    rebuild_pause_ = pause;
    post_after(kBrowserExitWait, [this, serial] {
      if (waiting_exit_of_ != serial) return;
      waiting_exit_of_ = 0;
      rebuild(serial);
    });
  }

  void rebuild(std::uint64_t serial) {
    // Only once per environment, and never after the console stopped.
    if (stopped_ || serial != environment_serial_ || rebuilt_serial_ == serial) return;
    rebuilt_serial_ = serial;
    rebuilding_ = true;
    begin_round();
  }

  // Runs `task` on the main thread after `delay`.
  void post_after(std::chrono::milliseconds delay, std::function<void()> task) {
    if (delay.count() <= 0) {
      post_to_main(std::move(task));
      return;
    }
    const UINT_PTR id = next_timer_++;
    delayed_.emplace(id, std::move(task));
    SetTimer(tasks_window_, id, static_cast<UINT>(delay.count()), nullptr);
  }

  void run_delayed(UINT_PTR id) {
    KillTimer(tasks_window_, id);
    const auto found = delayed_.find(id);
    if (found == delayed_.end()) return;
    const std::function<void()> task = std::move(found->second);
    delayed_.erase(found);
    task();
  }

  void show_notice(Window& window) {
    if (window.notice == nullptr) {
      window.notice = CreateWindowExW(0, L"STATIC", kStoppedNotice, WS_CHILD | WS_VISIBLE | SS_CENTER, 0, 0, 0, 0,
                                      window.handle, nullptr, instance_, nullptr);
    }
    set_notice_font(window);
    layout_notice(window);
  }

  // The system's message font at the window's DPI (the stock GUI font is
  // sized for 96 DPI and looks tiny at 150 %).
  static void set_notice_font(Window& window) {
    if (window.notice == nullptr) return;
    using GetMetrics = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
    static const auto get = system_function<GetMetrics>(L"user32.dll", "SystemParametersInfoForDpi");
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    bool got = get != nullptr && get(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, window.dpi) != FALSE;
    if (!got && SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0) != FALSE) {
      // At the system's DPI: scaled to the window's.
      metrics.lfMessageFont.lfHeight = MulDiv(metrics.lfMessageFont.lfHeight, static_cast<int>(window.dpi),
                                              static_cast<int>(system_dpi()));
      got = true;
    }
    HFONT font = got ? CreateFontIndirectW(&metrics.lfMessageFont) : nullptr;
    if (font == nullptr) font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    SendMessageW(window.notice, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    if (window.notice_font != nullptr) DeleteObject(window.notice_font);
    window.notice_font = got ? font : nullptr;
  }

  static void layout_notice(Window& window) {
    if (window.notice == nullptr) return;
    RECT client{};
    GetClientRect(window.handle, &client);
    const int margin = MulDiv(48, static_cast<int>(window.dpi), kDefaultDpi);
    MoveWindow(window.notice, margin, margin, std::max(0L, client.right - 2 * margin),
               std::max(0L, client.bottom - 2 * margin), TRUE);
  }

  // --- The web view.

  void set_up_view(Window& window) {
    ICoreWebView2* view = window.view.get();
    resize(window);
    window.controller->put_IsVisible(IsWindowVisible(window.handle) && !window.minimized);
    if (dark_) {
      if (auto controller2 = window.controller.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
        controller2->put_DefaultBackgroundColor(
            COREWEBVIEW2_COLOR{255, GetRValue(kDarkCanvas), GetGValue(kDarkCanvas), GetBValue(kDarkCanvas)});
      }
    }
    EventRegistrationToken token{};
    // The context menu keeps its edit commands where the runtime lets the
    // engine change it; elsewhere it is off, as a whole.
    bool edit_menu = false;
    if (auto view11 = window.view.query<ICoreWebView2_11>(IID_ICoreWebView2_11)) {
      edit_menu = SUCCEEDED(view11->add_ContextMenuRequested(
          com::callback<ICoreWebView2ContextMenuRequestedEventHandler>(
              IID_ICoreWebView2ContextMenuRequestedEventHandler,
              [](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) { return keep_edit_commands(args); })
              .get(),
          &token));
    }

    // Settings take effect from the next navigation: all are set before the
    // page is loaded.
    Ptr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(view->get_Settings(settings.out())) && settings) {
      settings->put_IsScriptEnabled(TRUE);
      settings->put_IsWebMessageEnabled(TRUE);
      settings->put_AreDevToolsEnabled(FALSE);
      settings->put_AreDefaultContextMenusEnabled(edit_menu ? TRUE : FALSE);
      settings->put_IsStatusBarEnabled(FALSE);
      settings->put_IsZoomControlEnabled(FALSE);
      if (auto keys = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
        keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
      }
      // No form data is remembered or offered: a pasted key or pairing code
      // must not come back as a suggestion.
      if (auto autofill = settings.query<ICoreWebView2Settings4>(IID_ICoreWebView2Settings4)) {
        autofill->put_IsGeneralAutofillEnabled(FALSE);
        autofill->put_IsPasswordAutosaveEnabled(FALSE);
      }
      if (auto pinch = settings.query<ICoreWebView2Settings5>(IID_ICoreWebView2Settings5)) {
        pinch->put_IsPinchZoomEnabled(FALSE);
      }
      if (auto swipe = settings.query<ICoreWebView2Settings6>(IID_ICoreWebView2Settings6)) {
        swipe->put_IsSwipeNavigationEnabled(FALSE);
      }
    }

    // Requests on the own origin only; the filter takes a wildcard pattern.
    // Where the runtime offers it, the filter covers every source of
    // requests (workers included); the older filter sees the document's own.
    const std::wstring filter = wide(app_address(kWebView2Origin, "*"));
    const auto view22 = window.view.query<ICoreWebView2_22>(IID_ICoreWebView2_22);
    if (!view22 || FAILED(view22->AddWebResourceRequestedFilterWithRequestSourceKinds(
                       filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                       COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL))) {
      view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    }
    view->add_WebResourceRequested(
        com::callback<ICoreWebView2WebResourceRequestedEventHandler>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) { return serve(args); })
            .get(),
        &token);
    Window* const owner = &window;
    view->add_WebMessageReceived(
        com::callback<ICoreWebView2WebMessageReceivedEventHandler>(
            IID_ICoreWebView2WebMessageReceivedEventHandler,
            [this, owner](ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) {
              owner->unresponsive.responded();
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
    view->add_ProcessFailed(
        com::callback<ICoreWebView2ProcessFailedEventHandler>(
            IID_ICoreWebView2ProcessFailedEventHandler,
            [this, owner](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
              COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
              if (SUCCEEDED(args->get_ProcessFailedKind(&kind))) process_failed(*owner, kind);
              return S_OK;
            })
            .get(),
        &token);
  }

  // What each kind of process failure asks of the engine (the WebView2
  // reference): a dead page process has been replaced by an error page, so
  // the page is loaded again; a page that stops responding is reloaded only
  // after several reports in a row; a dead browser process has closed every
  // web view, which are made anew, once for all windows (each view reports
  // it), without running the set-up hook again. Each of these spends the
  // recovery budget. The other processes (frames, GPU, utilities) come back
  // by themselves. Calls that were in flight are answered into the document
  // shown by then, which ignores them. The engine acts after the handler
  // has returned: the reference asks for no new work inside it.
  void process_failed(Window& window, COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    Window* const owner = &window;
    switch (kind) {
      case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
        window.unresponsive.responded();
        post_to_main([this, owner] { page_failed(*owner); });
        break;
      case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
        if (window.unresponsive.report(UnresponsiveStreak::Clock::now())) {
          post_to_main([this, owner] { page_failed(*owner); });
        }
        break;
      case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
        post_to_main([this] { browser_failed(); });
        break;
      default:
        break;
    }
  }

  static HRESULT keep_edit_commands(ICoreWebView2ContextMenuRequestedEventArgs* args) {
    Ptr<ICoreWebView2ContextMenuItemCollection> items;
    UINT32 count = 0;
    if (FAILED(args->get_MenuItems(items.out())) || !items || FAILED(items->get_Count(&count))) {
      args->put_Handled(TRUE);  // no menu rather than the full one
      return S_OK;
    }
    for (UINT32 index = count; index-- > 0;) {
      Ptr<ICoreWebView2ContextMenuItem> item;
      LPWSTR name = nullptr;
      bool keep = false;
      if (SUCCEEDED(items->GetValueAtIndex(index, item.out())) && item && SUCCEEDED(item->get_Name(&name)) &&
          name != nullptr) {
        keep = std::find(kEditCommands.begin(), kEditCommands.end(), std::wstring_view(name)) != kEditCommands.end();
      }
      CoTaskMemFree(name);
      if (!keep) items->RemoveValueAtIndex(index);
    }
    if (SUCCEEDED(items->get_Count(&count)) && count == 0) args->put_Handled(TRUE);
    return S_OK;
  }

  HRESULT serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
    Ptr<ICoreWebView2WebResourceRequest> request;
    LPWSTR raw_uri = nullptr;
    if (!environment_ || FAILED(args->get_Request(request.out())) || !request ||
        FAILED(request->get_Uri(&raw_uri))) {
      return S_OK;
    }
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
    // A post fails once the view is closed: its page is gone, and so is the call.
    receive_web_message(*events_, std::move(origin), std::move(posted),
                        [view](std::string json) { (void)view->PostWebMessageAsJson(wide(json).c_str()); });
    return S_OK;
  }

  static void resize(Window& window) {
    layout_notice(window);
    if (!window.controller) return;
    RECT client{};
    GetClientRect(window.handle, &client);
    window.controller->put_Bounds(client);
  }

  // The scheme changed while the program runs: the window follows it.
  void apply_scheme() {
    const bool dark = dark_scheme();
    if (dark == dark_) return;
    dark_ = dark;
    for (auto& [label, window] : windows_) {
      set_dark_title_bar(window->handle, dark_);
      SetClassLongPtrW(window->handle, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(background_brush()));
      if (auto controller2 = window->controller.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
        controller2->put_DefaultBackgroundColor(
            dark_ ? COREWEBVIEW2_COLOR{255, GetRValue(kDarkCanvas), GetGValue(kDarkCanvas), GetBValue(kDarkCanvas)}
                  : COREWEBVIEW2_COLOR{255, 255, 255, 255});
      }
      InvalidateRect(window->handle, nullptr, TRUE);
    }
  }

  static LRESULT CALLBACK window_procedure(HWND handle, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* window = static_cast<Window*>(GetPropW(handle, L"brindle-window"));
    if (window == nullptr) return DefWindowProcW(handle, message, wparam, lparam);
    switch (message) {
      case WM_SIZE:
        // A minimised window hides its web view and a restored one shows it
        // again, as the reference asks: a child window hears nothing of it.
        if (wparam == SIZE_MINIMIZED) {
          window->minimized = true;
          if (window->controller) window->controller->put_IsVisible(FALSE);
        } else {
          resize(*window);
          if (window->minimized) {
            window->minimized = false;
            if (window->controller) window->controller->put_IsVisible(IsWindowVisible(handle));
          }
        }
        return 0;
      case WM_MOVE:
        // Needed for accessibility and the browser's own pop-ups.
        if (window->controller) window->controller->NotifyParentWindowPositionChanged();
        return 0;
      case WM_DPICHANGED: {
        // Moved to a display of another scale: the size Windows suggests
        // keeps the logical size there.
        window->dpi = HIWORD(wparam);
        set_notice_font(*window);
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(handle, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      case WM_GETMINMAXINFO:
        if (window->config.min_width > 0 || window->config.min_height > 0) {
          const SIZE least = outer_size(*window, window->config.min_width, window->config.min_height);
          auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
          limits->ptMinTrackSize.x = least.cx;
          limits->ptMinTrackSize.y = least.cy;
          return 0;
        }
        break;
      case WM_SETTINGCHANGE:
        // The apps' scheme changed, or a high-contrast theme came or went.
        if (wparam == SPI_SETHIGHCONTRAST ||
            (lparam != 0 && std::wstring_view(reinterpret_cast<const wchar_t*>(lparam)) == L"ImmersiveColorSet")) {
          window->engine->apply_scheme();
        }
        break;
      case WM_CTLCOLORSTATIC:
        if (window->engine->dark_) {
          auto* device = reinterpret_cast<HDC>(wparam);
          SetTextColor(device, RGB(0xe3, 0xed, 0xf4));
          SetBkColor(device, kDarkCanvas);
          return reinterpret_cast<LRESULT>(window->engine->dark_brush_);
        }
        break;
      case WM_SETFOCUS:
        if (window->controller) window->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        return 0;
      case WM_QUERYENDSESSION:
        return TRUE;  // nothing to save: the user may log off
      case WM_ENDSESSION:
        // Logging off or restarting: the process may be ended at any moment
        // after this message, so the controllers are closed now, as a normal
        // close does, and the browser can write what the page stored.
        if (wparam != FALSE) window->engine->end_process();
        return 0;
      case WM_DESTROY:
        // Closing is never intercepted: the window goes at once and the
        // process with it.
        window->engine->end_process();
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
    } else if (message == WM_TIMER && wparam == kRetryTimer) {
      KillTimer(handle, kRetryTimer);
      auto* self = reinterpret_cast<WebView2Engine*>(GetWindowLongPtrW(handle, GWLP_USERDATA));
      if (self != nullptr) self->attempt();
      return 0;
    } else if (message == WM_TIMER && wparam >= kFirstDelayedTimer) {
      auto* self = reinterpret_cast<WebView2Engine*>(GetWindowLongPtrW(handle, GWLP_USERDATA));
      if (self != nullptr) self->run_delayed(wparam);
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
  bool dark_ = false;
  HBRUSH dark_brush_ = nullptr;
  EngineEvents* events_ = nullptr;
  PageFiles files_;
  std::wstring bridge_script_;
  CreateEnvironment create_environment_ = nullptr;
  Ptr<ICoreWebView2Environment> environment_;
  std::map<std::string, std::unique_ptr<Window>> windows_;  // by label
  int attempt_ = 0;                // of the current round of creation
  std::uint64_t generation_ = 0;   // one per attempt: completions of older ones are ignored
  bool started_ = false;           // on_ready has run

  // Recovery once the console runs (main thread only). Environments are
  // numbered from 1 as they are made.
  RecoveryBudget recovery_;
  Ptr<ICoreWebView2Environment5> exit_source_;  // the current environment, where it reports BrowserProcessExited
  EventRegistrationToken exit_token_{};
  std::uint64_t environment_serial_ = 0;  // the current (or last) environment
  std::uint64_t failed_serial_ = 0;       // whose failure the budget has seen
  std::uint64_t exited_serial_ = 0;       // whose BrowserProcessExited came last
  std::uint64_t waiting_exit_of_ = 0;     // whose exit a rebuild waits for; 0: none
  std::uint64_t rebuilt_serial_ = 0;      // whose web views were made anew
  std::chrono::milliseconds rebuild_pause_{0};
  bool rebuilding_ = false;  // the round replaces web views that were lost
  bool stopped_ = false;     // the notice is shown; nothing is tried again
  UINT_PTR next_timer_ = kFirstDelayedTimer;
  std::map<UINT_PTR, std::function<void()>> delayed_;  // by timer

  HWND tasks_window_ = nullptr;
  std::mutex tasks_mutex_;  // guards tasks_
  std::deque<std::function<void()>> tasks_;
};

}  // namespace

std::unique_ptr<Engine> make_engine() { return std::make_unique<WebView2Engine>(); }

}  // namespace brindle::host
