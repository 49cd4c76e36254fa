// The WebView2 engine's start-up, its rounds of creation, recovery once
// the console runs, and the main thread's tasks (webview2_engine.h).

#include "webview2_engine.h"

#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "engine_policy.h"
#include "page_call.h"

namespace brindle::host {
namespace {

// Main-loop tasks are due (posted to the task window).
constexpr UINT kRunTasks = WM_APP + 1;
constexpr wchar_t kTaskWindowClass[] = L"brindle-tasks";

// The decisions' codes are the SDK's.
static_assert(webview2_failure::kFileNotFound == static_cast<HResultBits>(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)));
static_assert(webview2_failure::kNotSupported == static_cast<HResultBits>(HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED)));
static_assert(webview2_failure::kFileExists == static_cast<HResultBits>(HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)));
static_assert(webview2_failure::kDiskFull == static_cast<HResultBits>(HRESULT_FROM_WIN32(ERROR_DISK_FULL)));
static_assert(webview2_failure::kInvalidState == static_cast<HResultBits>(HRESULT_FROM_WIN32(ERROR_INVALID_STATE)));
static_assert(webview2_failure::kAccessDenied == static_cast<HResultBits>(E_ACCESSDENIED));
static_assert(webview2_failure::kComNotInitialized == static_cast<HResultBits>(CO_E_NOTINITIALIZED));
static_assert(webview2_failure::kComChangedMode == static_cast<HResultBits>(RPC_E_CHANGED_MODE));
static_assert(COREWEBVIEW2_PERMISSION_KIND_MICROPHONE == 1 && COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ == 6);

std::string describe(const char* what, HRESULT result) {
  return describe_failure(what, static_cast<HResultBits>(result));
}

// Every WEBVIEW2_* variable goes before the environment is made
// (loader_variable_names says why).
void clear_loader_variables() {
  wchar_t* block = GetEnvironmentStringsW();
  const std::vector<std::wstring> names = loader_variable_names(block, [](std::wstring_view start) {
    return CompareStringOrdinal(start.data(), static_cast<int>(start.size()), kLoaderVariablePrefix.data(),
                                static_cast<int>(kLoaderVariablePrefix.size()), TRUE) == CSTR_EQUAL;
  });
  FreeEnvironmentStringsW(block);
  for (const std::wstring& name : names) SetEnvironmentVariableW(name.c_str(), nullptr);
}

}  // namespace

Result<void> WebView2Engine::start(const AppConfig& config) {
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
  dark_brush_ = CreateSolidBrush(kDarkCanvasColour);

  if (Result<void> registered = register_window_class(); !registered.ok()) return registered;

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

Result<void> WebView2Engine::create_windows(const AppConfig& config, PageFiles files, const std::string& bridge_script,
                      EngineEvents& events) {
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
  if (const Result<void> loaded = load_loader(); !loaded.ok()) return loaded;
  begin_round();
  return {};
}

Result<void> WebView2Engine::show_window(const std::string& label) {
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

void WebView2Engine::post_to_main(std::function<void()> task) {
  bool wake = false;
  {
    std::lock_guard lock(tasks_mutex_);
    wake = tasks_.empty();
    tasks_.push_back(std::move(task));
  }
  // One message per batch: the task window drains the whole queue.
  if (wake) PostMessageW(tasks_window_, kRunTasks, 0, 0);
}

void WebView2Engine::run_loop() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  end_process();
}

void WebView2Engine::end_process() {
  for (auto& [label, window] : windows_) {
    if (window->controller) window->controller->Close();
  }
  end_process_closed();
}

Result<void> WebView2Engine::load_loader() {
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

std::wstring WebView2Engine::data_folder() const {
  PWSTR local = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)) && local != nullptr) {
    folder = std::wstring(local) + L"\\" + wide(identity_.identifier);
  }
  CoTaskMemFree(local);
  return folder;  // empty: WebView2's default beside the executable
}

void WebView2Engine::begin_round() {
  attempt_ = 0;
  attempt();
}

void WebView2Engine::attempt() {
  ++attempt_;
  const std::uint64_t round = ++generation_;
  discard_web_views();
  release_environment();
  clear_loader_variables();
  if (dark_) {
    SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", opaque_colour_variable(kDarkCanvas).c_str());
  }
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

void WebView2Engine::create_controller(Window& window, std::uint64_t round) {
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

void WebView2Engine::add_bridge_script(Window& window, std::uint64_t round) {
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

void WebView2Engine::round_done_if_complete(std::uint64_t round) {
  for (const auto& [label, window] : windows_) {
    if (!window->script_ready) return;
  }
  post_to_main([this, round] {
    if (round == generation_) finish_round(round);
  });
}

void WebView2Engine::finish_round(std::uint64_t round) {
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

void WebView2Engine::attempt_failed(const char* what, HRESULT result) {
  ++generation_;  // whatever of this attempt is still under way counts no more
  discard_web_views();
  release_environment();
  if (retry_may_help(static_cast<HResultBits>(result), rebuilding_) && attempt_ < kCreationAttempts) {
    SetTimer(tasks_window_, kRetryTimer, static_cast<UINT>(creation_pause(attempt_ + 1).count()), nullptr);
    return;
  }
  if (!started_) events_->on_start_failed(describe(what, result));
  stop_console();
}

void WebView2Engine::stop_console() {
  stopped_ = true;
  rebuilding_ = false;
  waiting_exit_of_ = 0;
  ++generation_;
  discard_web_views();
  release_environment();
  for (auto& [label, window] : windows_) show_notice(*window);
}

void WebView2Engine::discard_web_views() {
  for (auto& [label, window] : windows_) {
    if (window->controller) window->controller->Close();
    window->controller = Ptr<ICoreWebView2Controller>();
    window->view = Ptr<ICoreWebView2>();
    window->script_ready = false;
    window->reload_pending = false;
    window->unresponsive.responded();
  }
}

void WebView2Engine::release_environment() {
  if (exit_source_) exit_source_->remove_BrowserProcessExited(exit_token_);
  exit_source_ = Ptr<ICoreWebView2Environment5>();
  environment_ = Ptr<ICoreWebView2Environment>();
}

void WebView2Engine::watch_browser_exit() {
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

void WebView2Engine::browser_exited(std::uint64_t serial, bool failed) {
  exited_serial_ = serial;
  if (waiting_exit_of_ == serial) {
    waiting_exit_of_ = 0;
    post_after(rebuild_pause_, [this, serial] { rebuild(serial); });
    return;
  }
  if (failed && serial == environment_serial_) browser_failed();
}

void WebView2Engine::browser_failed() {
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

void WebView2Engine::page_failed(Window& window) {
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

void WebView2Engine::rebuild_after_exit(std::uint64_t serial, std::chrono::milliseconds pause) {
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

void WebView2Engine::rebuild(std::uint64_t serial) {
  // Only once per environment, and never after the console stopped.
  if (stopped_ || serial != environment_serial_ || rebuilt_serial_ == serial) return;
  rebuilt_serial_ = serial;
  rebuilding_ = true;
  begin_round();
}

void WebView2Engine::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
  if (delay.count() <= 0) {
    post_to_main(std::move(task));
    return;
  }
  const UINT_PTR id = next_timer_++;
  delayed_.emplace(id, std::move(task));
  SetTimer(tasks_window_, id, static_cast<UINT>(delay.count()), nullptr);
}

void WebView2Engine::run_delayed(UINT_PTR id) {
  KillTimer(tasks_window_, id);
  const auto found = delayed_.find(id);
  if (found == delayed_.end()) return;
  const std::function<void()> task = std::move(found->second);
  delayed_.erase(found);
  task();
}

LRESULT CALLBACK WebView2Engine::task_procedure(HWND handle, UINT message, WPARAM wparam, LPARAM lparam) {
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

void WebView2Engine::run_tasks() {
  std::deque<std::function<void()>> due;
  {
    std::lock_guard lock(tasks_mutex_);
    due.swap(tasks_);
  }
  for (auto& task : due) task();
}

std::unique_ptr<Engine> make_engine() { return std::make_unique<WebView2Engine>(); }

}  // namespace brindle::host
