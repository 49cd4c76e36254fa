// Each web view's set-up (its settings, its request filter, its policy
// handlers) and what its events become.

#include "webview2_engine.h"

#include <shlwapi.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "engine_policy.h"
#include "page_call.h"

namespace brindle::host {
namespace {

// The address an event's arguments carry; empty when it cannot be read.
template <class EventArgs>
std::string uri_of(EventArgs* args) {
  LPWSTR uri = nullptr;
  return SUCCEEDED(args->get_Uri(&uri)) ? take_string(uri) : std::string();
}

// The context menu keeps the edit commands (the names the WebView2
// reference gives its menu items) and loses the rest.
constexpr std::array<std::wstring_view, 4> kEditCommands{L"cut", L"copy", L"paste", L"selectAll"};

}  // namespace

void WebView2Engine::set_up_view(Window& window) {
  ICoreWebView2* view = window.view.get();
  resize(window);
  window.controller->put_IsVisible(IsWindowVisible(window.handle) && !window.minimized);
  if (dark_) {
    if (auto controller2 = window.controller.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
      controller2->put_DefaultBackgroundColor(kDarkCanvasView);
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
        const std::string address = uri_of(args);
        if (navigation_verdict(kWebView2Origin, address) == Verdict::refuse) args->put_Cancel(TRUE);
        return S_OK;
      });
  view->add_NavigationStarting(navigation.get(), &token);
  view->add_FrameNavigationStarting(navigation.get(), &token);
  view->add_NewWindowRequested(
      com::callback<ICoreWebView2NewWindowRequestedEventHandler>(
          IID_ICoreWebView2NewWindowRequestedEventHandler,
          [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
            const std::string address = uri_of(args);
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
            const std::string origin = uri_of(args);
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

void WebView2Engine::process_failed(Window& window, COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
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

HRESULT WebView2Engine::keep_edit_commands(ICoreWebView2ContextMenuRequestedEventArgs* args) {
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

HRESULT WebView2Engine::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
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

HRESULT WebView2Engine::on_message(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) {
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

}  // namespace brindle::host
