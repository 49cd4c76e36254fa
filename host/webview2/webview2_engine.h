#pragma once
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

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "engine.h"
#include "webview2_channel.h"
#include "webview2_decisions.h"
#include "webview2_recovery.h"
#include "WebView2.h"
#include "com.h"

// The engine's files: webview2_engine.cpp (start-up, the rounds of
// creation, recovery, the main thread's tasks), webview2_window.cpp (the
// window: its class and procedure, DPI, the colour scheme, the notice) and
// webview2_view.cpp (each web view's set-up and its events).

namespace brindle::host {

using com::narrow;
using com::Ptr;
using com::take_string;
using com::wide;

// The task window's timer for the next creation attempt; later timers run
// delayed tasks (post_after).
inline constexpr UINT_PTR kRetryTimer = 1;
inline constexpr UINT_PTR kFirstDelayedTimer = 16;

inline constexpr COLORREF kDarkCanvasColour = RGB(kDarkCanvas.red, kDarkCanvas.green, kDarkCanvas.blue);
inline constexpr COREWEBVIEW2_COLOR kDarkCanvasView{255, kDarkCanvas.red, kDarkCanvas.green, kDarkCanvas.blue};

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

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
  Result<void> start(const AppConfig& config) override;

  AppOrigin origin() const override { return kWebView2Origin; }

  std::string channel_script() const override { return std::string(webview2_channel_script()); }

  Result<void> create_windows(const AppConfig& config, PageFiles files, const std::string& bridge_script,
                              EngineEvents& events) override;

  bool has_window(const std::string& label) const override { return windows_.contains(label); }

  Result<void> show_window(const std::string& label) override;

  void post_to_main(std::function<void()> task) override;

  [[noreturn]] void run_loop() override;

 private:
  // Per-monitor (v2) DPI awareness, declared in code as the manifest carries
  // no DPI declaration: without it Windows stretches the window as a bitmap on
  // a scaled display. Each function is looked up, as older systems lack the
  // newer ones; the first that succeeds counts.
  static void declare_dpi_awareness();

  // The system's colour scheme for apps (dark_scheme_wanted).
  static bool dark_scheme();

  // Each controller is closed, the documented safe shutdown: the browser
  // process then releases the user data folder and writes what the page
  // stored. Nothing else is torn down: the runtime sees the end of its input
  // when the process is gone.
  [[noreturn]] void end_process();

  HBRUSH background_brush() const;

  // The class of the program's windows: its icon, its procedure, and a
  // background that follows the colour scheme.
  Result<void> register_window_class();

  bool make_window(Window& window);

  // A window larger than the work area of its monitor (1280 x 800 at 150 %
  // on a 1920 x 1080 screen) is shrunk to it and centred there.
  static void fit_to_work_area(const Window& window);

  // The window size whose client area is `width` x `height` logical pixels
  // at the window's DPI.
  static SIZE outer_size(const Window& window, int width, int height);

  Result<void> load_loader();

  // %LOCALAPPDATA%\<identifier>: the web view keeps its storage there
  // between runs.
  std::wstring data_folder() const;

  // --- Rounds of creation.

  // Everything of a previous attempt goes; the first attempt starts now.
  void begin_round();

  void attempt();

  void create_controller(Window& window, std::uint64_t round);

  // The page is loaded only once the script's registration has completed:
  // the script runs in documents whose navigation starts after that.
  void add_bridge_script(Window& window, std::uint64_t round);

  // Every window has its web view with the bridge script: the round ends
  // after this completion handler has returned.
  void round_done_if_complete(std::uint64_t round);

  // Start-up goes on (once: the set-up hook, which may wait for the
  // runtime's probe), and each window loads its page. After a rebuild the
  // keyboard goes back into the page of an active window.
  void finish_round(std::uint64_t round);

  // An attempt failed: another follows after a pause, from a fresh
  // environment, while attempts are left and the error allows. Otherwise
  // start-up ends, or, once the console has run, the window says that it
  // stopped.
  void attempt_failed(const char* what, HRESULT result);

  // Nothing more is tried: the web views go, and each window says that the
  // console stopped. The process runs on until the user closes the window.
  void stop_console();

  // Each window's controller is closed (the documented way to let its
  // browser process go) and released.
  void discard_web_views();

  void release_environment();

  // --- Recovery once the console runs.

  // The environment tells when its browser process has gone with all its
  // processes and released the user data folder (BrowserProcessExited,
  // where the runtime has it): only then is a new environment made on that
  // folder.
  void watch_browser_exit();

  // BrowserProcessExited of the environment `serial`. It may come before or
  // after the web views' ProcessFailed: a failure that it reports first
  // starts the recovery by itself.
  void browser_exited(std::uint64_t serial, bool failed);

  // The browser process of the current environment failed: every web view
  // is gone (each reports it; the first report counts).
  void browser_failed();

  // A page that died or stopped responding: reloaded, or its web views made
  // anew, or the console stops, as the budget says.
  // Further reports of the same page while its reload waits count once.
  void page_failed(Window& window);

  // The web views of environment `serial` are closed now; new ones are made
  // once its browser process has exited (or, where the runtime cannot tell,
  // after a pause), but no later than kBrowserExitWait.
  void rebuild_after_exit(std::uint64_t serial, std::chrono::milliseconds pause);

  void rebuild(std::uint64_t serial);

  // Runs `task` on the main thread after `delay`.
  void post_after(std::chrono::milliseconds delay, std::function<void()> task);

  void run_delayed(UINT_PTR id);

  void show_notice(Window& window);

  // The system's message font at the window's DPI (the stock GUI font is
  // sized for 96 DPI and looks tiny at 150 %).
  static void set_notice_font(Window& window);

  static void layout_notice(Window& window);

  // --- The web view.

  void set_up_view(Window& window);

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
  void process_failed(Window& window, COREWEBVIEW2_PROCESS_FAILED_KIND kind);

  static HRESULT keep_edit_commands(ICoreWebView2ContextMenuRequestedEventArgs* args);

  HRESULT serve(ICoreWebView2WebResourceRequestedEventArgs* args);

  // What a message becomes is the channel's decision (receive_web_message);
  // the engine reads the event and posts the answers to the view.
  HRESULT on_message(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args);

  static void resize(Window& window);

  // The scheme changed while the program runs: the window follows it.
  void apply_scheme();

  static LRESULT CALLBACK window_procedure(HWND handle, UINT message, WPARAM wparam, LPARAM lparam);

  static LRESULT CALLBACK task_procedure(HWND handle, UINT message, WPARAM wparam, LPARAM lparam);

  void run_tasks();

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

}  // namespace brindle::host
