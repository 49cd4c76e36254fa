// The host's engine on GTK 3 and WebKitGTK 4.1.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

#include "desktop_scheme.h"
#include "engine.h"
#include "engine_policy.h"
#include "owned.h"

namespace brindle::host {
namespace {

// The page lives on a custom scheme that the web context serves from the
// embedded files.
constexpr AppOrigin kOrigin{"brindle", "localhost"};

// The text as GBytes, moved in without a copy and freed with the bytes.
Owned<GBytes, g_bytes_unref> bytes_of(std::string text) {
  auto* owned = new std::string(std::move(text));
  return adopt<g_bytes_unref>(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, owned));
}

// Answers one script message; rejects it if destroyed unanswered, since a
// reply dropped without an answer would fulfil the page's promise with
// `undefined`.
class GtkPageReply final : public PageReply {
 public:
  GtkPageReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  GtkPageReply(const GtkPageReply&) = delete;
  GtkPageReply& operator=(const GtkPageReply&) = delete;
  ~GtkPageReply() override {
    if (reply_ != nullptr) reject("call dropped");
  }

  void resolve(std::string text) override {
    if (reply_ == nullptr) return;
    // The text moves into the GBytes without a copy; JavaScriptCore makes
    // the one copy that becomes the string value.
    auto bytes = bytes_of(std::move(text));
    auto value = adopt(jsc_value_new_string_from_bytes(context_.get(), bytes.get()));
    webkit_script_message_reply_return_value(reply_.get(), value.get());
    reply_.reset();
  }

  void reject(std::string message) override {
    if (reply_ == nullptr) return;
    webkit_script_message_reply_return_error_message(reply_.get(), message.c_str());
    reply_.reset();
  }

 private:
  Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply_;
  Owned<JSCContext> context_;
};

struct Window {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

// Asks bubblewrap whether it can make the namespaces that WebKit's sandbox
// puts the web process in: WebKit ends the whole process when its sandbox
// cannot start (a kernel or container without user namespaces for users),
// so the shell asks first and fails its start with bubblewrap's own reason.
// It asks while the toolkit starts, which hides the few milliseconds.
class SandboxProbe {
 public:
  // Starts bubblewrap; nothing to ask when WebKit's own variable switches
  // its sandbox off.
  void start() {
    const gchar* off = g_getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
    if (off != nullptr && g_strcmp0(off, "0") != 0) return;
    // The namespaces WebKit asks bubblewrap for around the web process.
    const gchar* const argv[] = {"/usr/bin/bwrap", "--ro-bind", "/", "/", "--dev", "/dev",
                                 "--unshare-pid", "--unshare-net", "--unshare-uts", "--unshare-ipc",
                                 "--die-with-parent", "--", "true", nullptr};
    GError* error = nullptr;
    process_ = adopt(g_subprocess_newv(argv, static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                                                           G_SUBPROCESS_FLAGS_STDERR_PIPE),
                                       &error));
    if (!process_) {
      failure_ = error->message;
      g_error_free(error);
    }
  }

  // Waits for the answer: success, or why the sandbox cannot start.
  Result<void> result() {
    if (!process_) return failure_.empty() ? Result<void>{} : refusal(failure_);
    GBytes* said = nullptr;
    GError* error = nullptr;
    if (g_subprocess_communicate(process_.get(), nullptr, nullptr, nullptr, &said, &error) == FALSE) {
      std::string reason = error->message;
      g_error_free(error);
      return refusal(reason);
    }
    auto owned_said = adopt<g_bytes_unref>(said);
    if (g_subprocess_get_successful(process_.get()) != FALSE) return {};
    // Its first line: bubblewrap says why in one.
    gsize size = 0;
    const auto* text = static_cast<const char*>(said == nullptr ? nullptr : g_bytes_get_data(said, &size));
    std::string reason = text == nullptr ? std::string() : std::string(text, size);
    reason = reason.substr(0, reason.find('\n'));
    return refusal(reason.empty() ? "bubblewrap failed" : reason);
  }

 private:
  static Result<void> refusal(const std::string& reason) { return Error{"cannot start the page's sandbox: " + reason}; }

  Owned<GSubprocess> process_;
  std::string failure_;  // why bubblewrap could not be started at all
};

class GtkEngine final : public Engine {
 public:
  Result<void> start(const AppConfig& config) override {
    // Remote inspection is switched on by these alone; the console has no
    // developer tools.
    g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    g_unsetenv("WEBKIT_INSPECTOR_SERVER");
    sandbox_probe_.start();
    // Read by WebKit's processes as they start, which inherit them.
    const AppConfig::MemorySavings& savings = config.memory_savings;
    if (savings.dmabuf_renderer_off) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", TRUE);
    if (savings.javascript_jit_off) g_setenv("JSC_useJIT", "false", TRUE);
    media_off_ = savings.media_off;
    if (savings.memory_monitor_off) g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", TRUE);
    g_set_prgname(config.identity.package_name.c_str());
    g_set_application_name(config.identity.product_name.c_str());
    const gboolean started = gtk_init_check(nullptr, nullptr);
    if (started == FALSE) return Error{"cannot open the display"};
    // After the toolkit's start, which sets its own capitalised class: the
    // window's class is the package name, as the desktop entry expects.
    gdk_set_program_class(config.identity.package_name.c_str());
    follow_desktop_scheme(gtk_settings_get_default());
    return {};
  }

  AppOrigin origin() const override { return kOrigin; }

  // WebKit's script message handler, whose postMessage returns the promise
  // of the reply.
  std::string channel_script() const override {
    return "(() => { const handlers = window.webkit && window.webkit.messageHandlers; const channel = handlers && handlers." +
           std::string(kPageChannel) + "; return channel && channel.postMessage.bind(channel); })()";
  }

  Result<void> create_windows(const AppConfig& config, PageFiles files, const std::string& bridge_script,
                              EngineEvents& events) override {
    events_ = &events;
    files_ = files;
    if (Result<void> ready = sandbox_probe_.result(); !ready.ok()) return ready;
    context_ = make_context(config.identity);
    if (!context_) return Error{"cannot create the web context"};
    for (const WindowConfig& wanted : config.windows) {
      Window made = make_window(config, wanted, bridge_script);
      if (made.window == nullptr || made.view == nullptr) {
        return Error{"cannot create the window " + wanted.label};
      }
      windows_.emplace(wanted.label, made);
    }
    return {};
  }

  bool has_window(const std::string& label) const override { return windows_.contains(label); }

  Result<void> show_window(const std::string& label) override {
    const auto found = windows_.find(label);
    if (found == windows_.end()) return Error{"no window labelled " + label};
    gtk_widget_show(found->second.window);
    gtk_window_present(GTK_WINDOW(found->second.window));
    return {};
  }

  void post_to_main(std::function<void()> task) override {
    auto* owned = new std::function<void()>(std::move(task));
    // Always through a source: g_main_context_invoke would run the task on
    // the calling thread whenever it could acquire the main context.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  [[noreturn]] void run_loop() override {
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
          static_cast<GtkEngine*>(data)->events_->on_ready();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    gtk_main();
    end_process();
  }

 private:
  // Nothing is torn down: the runtime sees the end of its input when the
  // process is gone.
  [[noreturn]] static void end_process() { end_process_closed(); }

  Owned<WebKitWebContext> make_context(const Identity& identity) {
    // Persistent storage under the user's data and cache folders, so the
    // page's local storage survives a restart.
    auto data = adopt<g_free>(g_build_filename(g_get_user_data_dir(), identity.identifier.c_str(), nullptr));
    auto cache = adopt<g_free>(g_build_filename(g_get_user_cache_dir(), identity.identifier.c_str(), nullptr));
    auto storage = adopt(webkit_website_data_manager_new("base-data-directory", data.get(), "base-cache-directory",
                                                         cache.get(), nullptr));
    auto context = adopt(webkit_web_context_new_with_website_data_manager(storage.get()));
    // The page's web process runs in WebKit's own sandbox (bubblewrap, with
    // D-Bus through xdg-dbus-proxy): it sees the system's libraries, fonts and
    // the display, not the user's files. Only before the first web process
    // starts; this context has none yet. The storage folders need no path
    // here: the network process, outside the sandbox, keeps the storage.
    webkit_web_context_set_sandbox_enabled(context.get(), TRUE);
    webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(
        context.get(), std::string(kOrigin.scheme).c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) { static_cast<GtkEngine*>(data)->serve(request); },
        this, nullptr);
    return context;
  }

  Window make_window(const AppConfig& config, const WindowConfig& wanted, const std::string& bridge_script) {
    auto content = adopt(webkit_user_content_manager_new());
    auto bridge = adopt<webkit_user_script_unref>(
        webkit_user_script_new(bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content.get(), bridge.get());
    const std::string channel(kPageChannel);
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), channel.c_str(), nullptr);
    g_signal_connect(content.get(), ("script-message-with-reply-received::" + channel).c_str(),
                     G_CALLBACK(on_script_message), this);

    auto owned_settings = adopt(webkit_settings_new());
    WebKitSettings* settings = owned_settings.get();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    if (media_off_) {
      webkit_settings_set_enable_media(settings, FALSE);
      webkit_settings_set_enable_mediasource(settings, FALSE);
      webkit_settings_set_enable_webaudio(settings, FALSE);
      webkit_settings_set_enable_webgl(settings, FALSE);
    }
    webkit_settings_set_hardware_acceleration_policy(settings, config.hardware_acceleration
                                                                   ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                   : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // Floating: the window takes the one reference when the view is added.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "settings",
                                              settings, "user-content-manager", content.get(), nullptr));
    g_object_set_data(G_OBJECT(content.get()), "brindle-view", view);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), wanted.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), wanted.width, wanted.height);
    // The minimum is the page's: asked of the view, it reaches the window
    // manager with whatever the window draws around the page added (the
    // title bar and shadows of a Wayland window under GNOME). A geometry
    // hint on the window would count those inside it: there, 900 x 600
    // left a page of 848 x 511.
    if (wanted.min_width > 0 || wanted.min_height > 0) {
      gtk_widget_set_size_request(GTK_WIDGET(view), wanted.min_width > 0 ? wanted.min_width : -1,
                                  wanted.min_height > 0 ? wanted.min_height : -1);
    }
    gtk_window_set_resizable(GTK_WINDOW(window), wanted.resizable ? TRUE : FALSE);
    gtk_window_set_decorated(GTK_WINDOW(window), wanted.decorated ? TRUE : FALSE);
    gtk_window_set_focus_on_map(GTK_WINDOW(window), wanted.focus_when_shown ? TRUE : FALSE);
    gtk_window_set_accept_focus(GTK_WINDOW(window), TRUE);
    set_icons(GTK_WINDOW(window), config.icons);
    follow_scheme_background(window, view);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    // Closing is never intercepted: the window goes at once and the process
    // with it.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { end_process(); }), nullptr);

    webkit_web_view_load_uri(view, app_address(kOrigin, wanted.entry).c_str());
    // Realised now, still hidden: the window's resources are made while the
    // web process starts and the set-up hook runs, so showing it later only
    // maps it (about 40 ms sooner on screen).
    gtk_widget_realize(window);
    return Window{window, view};
  }

  // Until the page has painted, the window shows the page's own canvas
  // colour in the scheme the page will take, never the toolkit's grey or
  // white; the view keeps that colour behind the page. Follows the scheme
  // as the toolkit's settings change.
  static void follow_scheme_background(GtkWidget* window, WebKitWebView* view) {
    GtkSettings* settings = gtk_settings_get_default();
    auto provider = adopt(gtk_css_provider_new());
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_set_data_full(G_OBJECT(view), "brindle-scheme-background", provider.release(), g_object_unref);
    paint_scheme_background(settings, nullptr, view);
    for (const char* signal : {"notify::gtk-application-prefer-dark-theme", "notify::gtk-theme-name"}) {
      g_signal_connect_object(settings, signal, G_CALLBACK(paint_scheme_background), view, G_CONNECT_DEFAULT);
    }
  }

  static void paint_scheme_background(GtkSettings* settings, GParamSpec*, WebKitWebView* view) {
    // The page's --color-canvas in the light and the dark scheme.
    static constexpr GdkRGBA kLightCanvas{0xee / 255.0, 0xf6 / 255.0, 0xfb / 255.0, 1.0};
    static constexpr GdkRGBA kDarkCanvas{0x0e / 255.0, 0x1b / 255.0, 0x24 / 255.0, 1.0};
    const bool dark = prefers_dark(settings);
    webkit_web_view_set_background_color(view, dark ? &kDarkCanvas : &kLightCanvas);
    auto* provider = static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(view), "brindle-scheme-background"));
    const char* css = dark ? "window { background-color: #0e1b24; }" : "window { background-color: #eef6fb; }";
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  }

  static void set_icons(GtkWindow* window, const std::vector<IconImage>& icons) {
    GList* list = nullptr;
    for (const IconImage& icon : icons) {
      auto loader = adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
      if (!loader) continue;
      if (gdk_pixbuf_loader_write(loader.get(), icon.png, icon.size, nullptr) != FALSE &&
          gdk_pixbuf_loader_close(loader.get(), nullptr) != FALSE) {
        if (GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader.get())) {
          list = g_list_append(list, g_object_ref(image));
        }
      } else {
        gdk_pixbuf_loader_close(loader.get(), nullptr);
      }
    }
    if (list != nullptr) gtk_window_set_icon_list(window, list);
    g_list_free_full(list, g_object_unref);
  }

  void serve(WebKitURISchemeRequest* request) {
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    SchemeResponse answer = answer_scheme_request(kOrigin, files_, uri == nullptr ? "" : uri);
    auto bytes = bytes_of(std::move(answer.body));
    auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), answer.reason.c_str());
    auto headers = adopt<soup_message_headers_unref>(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
    for (const auto& [name, value] : answer.headers) {
      soup_message_headers_append(headers.get(), name.c_str(), value.c_str());
      if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers.release());  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  static gboolean on_script_message(WebKitUserContentManager* content, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<GtkEngine*>(data);
    auto answer = std::make_unique<GtkPageReply>(reply, jsc_value_get_context(value));
    std::optional<std::string> message;
    if (jsc_value_is_string(value) != FALSE) {
      auto text = adopt<g_free>(jsc_value_to_string(value));
      message.emplace(text == nullptr ? "" : text.get());
    }
    self->events_->on_page_call(page_address(content), std::move(message), std::move(answer));
    return TRUE;
  }

  // The address shown by the view whose content manager received a message.
  // It stays the application's own while a refused navigation is dropped.
  static std::string page_address(WebKitUserContentManager* content) {
    auto* view = static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(content), "brindle-view"));
    const gchar* uri = view == nullptr ? nullptr : webkit_web_view_get_uri(view);
    return uri == nullptr ? std::string() : std::string(uri);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      return FALSE;  // the default decision
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* found = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view uri = found == nullptr ? std::string_view() : std::string_view(found);
    const Verdict verdict = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? new_window_verdict(uri)
                                                                                  : navigation_verdict(kOrigin, uri);
    if (verdict == Verdict::refuse) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;  // the default decision
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    const gchar* origin = webkit_web_view_get_uri(view);
    if (permission_verdict(origin == nullptr ? "" : origin, G_OBJECT_TYPE_NAME(request)) == Verdict::refuse) {
      webkit_permission_request_deny(request);
    } else {
      webkit_permission_request_allow(request);
    }
    return TRUE;
  }

  // Keeps text editing and the like; drops what navigates, opens windows,
  // downloads or inspects.
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                  gpointer) {
    static constexpr WebKitContextMenuAction kDropped[] = {
        WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
        WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
        WEBKIT_CONTEXT_MENU_ACTION_STOP,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,
    };
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* item = items; item != nullptr; item = item->next) {
      auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
      const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(entry);
      for (const WebKitContextMenuAction dropped : kDropped) {
        if (action == dropped) {
          webkit_context_menu_remove(menu, entry);
          break;
        }
      }
    }
    g_list_free(items);
    // Separators left at either end or doubled carry no meaning.
    trim_separators(menu);
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
  }

  static void trim_separators(WebKitContextMenu* menu) {
    bool previous_was_separator = true;  // drops leading ones
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* item = items; item != nullptr; item = item->next) {
      auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
      const bool separator = webkit_context_menu_item_is_separator(entry) != FALSE;
      if (separator && previous_was_separator) {
        webkit_context_menu_remove(menu, entry);
        continue;
      }
      previous_was_separator = separator;
    }
    g_list_free(items);
    const guint count = webkit_context_menu_get_n_items(menu);
    if (count > 0) {
      WebKitContextMenuItem* last = webkit_context_menu_get_item_at_position(menu, count - 1);
      if (webkit_context_menu_item_is_separator(last) != FALSE) webkit_context_menu_remove(menu, last);
    }
  }

  // The console comes back after its web process dies, as a user expects of
  // a desktop program; calls that were in flight are answered with an error.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    if (reason == WEBKIT_WEB_PROCESS_CRASHED || reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) {
      webkit_web_view_reload(view);
    }
  }

  EngineEvents* events_ = nullptr;
  SandboxProbe sandbox_probe_;
  bool media_off_ = false;
  PageFiles files_;
  Owned<WebKitWebContext> context_;
  std::map<std::string, Window> windows_;  // by label
};

}  // namespace

std::unique_ptr<Engine> make_engine() { return std::make_unique<GtkEngine>(); }

}  // namespace brindle::host
