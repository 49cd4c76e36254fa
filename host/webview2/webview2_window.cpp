// The WebView2 engine's windows: their class and procedure, sizes at the
// display's scale, the colour scheme, and the notice shown once the console
// has stopped.

#include "webview2_engine.h"

#include <algorithm>
#include <string_view>

namespace brindle::host {
namespace {

// The icon group that the program file's resources carry.
constexpr int kIconResource = 32512;

// Shown in the window when the web view cannot be made again after its
// browser process has gone.
constexpr wchar_t kStoppedNotice[] =
    L"\x63a7\x5236\x53f0\x5df2\x505c\x6b62\xff0c\x4e14\x65e0\x6cd5\x91cd\x65b0\x542f\x52a8\x3002"
    L"\x8bf7\x5173\x95ed\x6b64\x7a97\x53e3\xff0c\x7136\x540e\x91cd\x65b0\x6253\x5f00 Brindlecrew\x3002";

template <class Function>
Function system_function(const wchar_t* module, const char* name) {
  HMODULE loaded = GetModuleHandleW(module);
  if (loaded == nullptr) loaded = LoadLibraryExW(module, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (loaded == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(loaded, name)));
}

// The DPI that system metrics are given in.
UINT system_dpi() {
  using GetDpi = UINT(WINAPI*)();
  static const auto get = system_function<GetDpi>(L"user32.dll", "GetDpiForSystem");
  return effective_dpi(get != nullptr ? get() : 0);
}

UINT dpi_of(HWND window) {
  using GetDpi = UINT(WINAPI*)(HWND);
  static const auto get = system_function<GetDpi>(L"user32.dll", "GetDpiForWindow");
  return effective_dpi(get != nullptr ? get(window) : 0);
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

// A dark title bar in the dark scheme (DWMWA_USE_IMMERSIVE_DARK_MODE: 20,
// and 19 on Windows 10 before 20H1); older systems keep theirs.
void set_dark_title_bar(HWND window, bool dark) {
  using SetAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
  static const auto set = system_function<SetAttribute>(L"dwmapi.dll", "DwmSetWindowAttribute");
  if (set == nullptr) return;
  const BOOL value = dark ? TRUE : FALSE;
  if (FAILED(set(window, 20, &value, sizeof value))) (void)set(window, 19, &value, sizeof value);
}

}  // namespace

void WebView2Engine::declare_dpi_awareness() {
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

bool WebView2Engine::dark_scheme() {
  DWORD light = 1;
  DWORD size = sizeof light;
  const LSTATUS status =
      RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  const std::optional<std::uint32_t> apps_use_light_theme =
      status == ERROR_SUCCESS ? std::optional<std::uint32_t>(light) : std::nullopt;
  return dark_scheme_wanted(high_contrast(), apps_use_light_theme);
}

HBRUSH WebView2Engine::background_brush() const {
  return dark_ ? dark_brush_ : reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
}

Result<void> WebView2Engine::register_window_class() {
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
  return {};
}

bool WebView2Engine::make_window(Window& window) {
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

void WebView2Engine::fit_to_work_area(const Window& window) {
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

SIZE WebView2Engine::outer_size(const Window& window, int width, int height) {
  RECT rect{0, 0, pixels_at_dpi(width, window.dpi), pixels_at_dpi(height, window.dpi)};
  adjust_for_dpi(rect, window.style, window.extended_style, window.dpi);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

void WebView2Engine::show_notice(Window& window) {
  if (window.notice == nullptr) {
    window.notice = CreateWindowExW(0, L"STATIC", kStoppedNotice, WS_CHILD | WS_VISIBLE | SS_CENTER, 0, 0, 0, 0,
                                    window.handle, nullptr, instance_, nullptr);
  }
  set_notice_font(window);
  layout_notice(window);
}

void WebView2Engine::set_notice_font(Window& window) {
  if (window.notice == nullptr) return;
  using GetMetrics = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
  static const auto get = system_function<GetMetrics>(L"user32.dll", "SystemParametersInfoForDpi");
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  bool got = get != nullptr && get(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, window.dpi) != FALSE;
  if (!got && SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0) != FALSE) {
    // At the system's DPI: scaled to the window's.
    metrics.lfMessageFont.lfHeight =
        scale(metrics.lfMessageFont.lfHeight, static_cast<int>(window.dpi), static_cast<int>(system_dpi()));
    got = true;
  }
  HFONT font = got ? CreateFontIndirectW(&metrics.lfMessageFont) : nullptr;
  if (font == nullptr) font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  SendMessageW(window.notice, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  if (window.notice_font != nullptr) DeleteObject(window.notice_font);
  window.notice_font = got ? font : nullptr;
}

void WebView2Engine::layout_notice(Window& window) {
  if (window.notice == nullptr) return;
  RECT client{};
  GetClientRect(window.handle, &client);
  const int margin = pixels_at_dpi(48, window.dpi);
  MoveWindow(window.notice, margin, margin, std::max(0L, client.right - 2 * margin),
             std::max(0L, client.bottom - 2 * margin), TRUE);
}

void WebView2Engine::resize(Window& window) {
  layout_notice(window);
  if (!window.controller) return;
  RECT client{};
  GetClientRect(window.handle, &client);
  window.controller->put_Bounds(client);
}

void WebView2Engine::apply_scheme() {
  const bool dark = dark_scheme();
  if (dark == dark_) return;
  dark_ = dark;
  for (auto& [label, window] : windows_) {
    set_dark_title_bar(window->handle, dark_);
    SetClassLongPtrW(window->handle, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(background_brush()));
    if (auto controller2 = window->controller.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
      controller2->put_DefaultBackgroundColor(
          dark_ ? kDarkCanvasView : COREWEBVIEW2_COLOR{255, 255, 255, 255});
    }
    InvalidateRect(window->handle, nullptr, TRUE);
  }
}

LRESULT CALLBACK WebView2Engine::window_procedure(HWND handle, UINT message, WPARAM wparam, LPARAM lparam) {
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
        SetBkColor(device, kDarkCanvasColour);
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

}  // namespace brindle::host
