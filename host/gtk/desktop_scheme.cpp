// The settings portal's colour scheme, carried into the toolkit's settings.
//
// WebKit's web process reads no desktop settings of its own (it may run in a
// sandbox without the session bus): the UI process hands it its pages'
// scheme from the toolkit's settings. The portal's preference therefore
// goes into those settings here, in this process.
#include "desktop_scheme.h"

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "owned.h"

namespace brindle::host {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";
constexpr std::uint32_t kPreferDark = 1;
// Long enough for a portal started on demand, short of D-Bus's 25 s.
constexpr int kReadTimeoutMs = 5000;

struct Follower {
  GtkSettings* settings = nullptr;
  // The user's own dark-variant preference, given back when the portal
  // stops asking for dark.
  gboolean own_prefer_dark = FALSE;
  GDBusConnection* bus = nullptr;
  bool read_asked = false;  // ReadOne failed and Read was asked instead
};

bool string_ends_with(const char* text, std::string_view end) {
  if (text == nullptr) return false;
  const std::string_view whole(text);
  return whole.size() >= end.size() && whole.substr(whole.size() - end.size()) == end;
}

// The scheme inside a portal value: a uint32, possibly wrapped in one or
// more variants (Read wraps its answer once more than ReadOne does).
std::optional<std::uint32_t> scheme_of(GVariant* value) {
  auto owned = adopt<g_variant_unref>(g_variant_ref(value));
  while (g_variant_is_of_type(owned.get(), G_VARIANT_TYPE_VARIANT) != FALSE) {
    owned = adopt<g_variant_unref>(g_variant_get_variant(owned.get()));
  }
  if (g_variant_is_of_type(owned.get(), G_VARIANT_TYPE_UINT32) == FALSE) return std::nullopt;
  return g_variant_get_uint32(owned.get());
}

void apply(Follower& follower, GVariant* value) {
  const std::optional<std::uint32_t> scheme = scheme_of(value);
  if (!scheme) return;  // a value of another type means nothing here
  const gboolean dark = *scheme == kPreferDark ? TRUE : follower.own_prefer_dark;
  gboolean current = FALSE;
  g_object_get(follower.settings, "gtk-application-prefer-dark-theme", &current, nullptr);
  if (current == dark) return;
  g_object_set(follower.settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer data) {
  if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)")) == FALSE) return;
  const gchar* name_space = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
  auto owned_value = adopt<g_variant_unref>(value);
  if (std::string_view(name_space) == kAppearance && std::string_view(key) == kColorScheme) {
    apply(*static_cast<Follower*>(data), owned_value.get());
  }
}

void read_setting(Follower& follower, const char* method);

// The answer to ReadOne (v) or to Read (v holding v). A portal older than
// ReadOne answers it with an error, and Read is asked instead.
void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* follower = static_cast<Follower*>(data);
  GError* raw_error = nullptr;
  auto reply = adopt<g_variant_unref>(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error));
  auto error = adopt<g_error_free>(raw_error);
  if (!reply) {
    if (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) != FALSE && !follower->read_asked) {
      follower->read_asked = true;
      read_setting(*follower, "Read");
    }
    return;  // no portal, or no such setting: the toolkit's settings stand
  }
  if (g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(v)")) == FALSE) return;
  auto value = adopt<g_variant_unref>(g_variant_get_child_value(reply.get(), 0));
  apply(*follower, value.get());
}

void read_setting(Follower& follower, const char* method) {
  g_dbus_connection_call(follower.bus, kPortalName, kPortalPath, kSettingsInterface, method,
                         g_variant_new("(ss)", kAppearance, kColorScheme), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, kReadTimeoutMs, nullptr, on_read, &follower);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  auto* follower = static_cast<Follower*>(data);
  follower->bus = g_bus_get_finish(result, nullptr);
  if (follower->bus == nullptr) return;
  // Subscribed before the first read, so that no change falls between them.
  g_dbus_connection_signal_subscribe(follower->bus, kPortalName, kSettingsInterface, "SettingChanged", kPortalPath,
                                     kAppearance, G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, follower, nullptr);
  read_setting(*follower, "ReadOne");
}

// A session bus to ask: one named by the environment or the user's runtime
// folder. Without either, GIO would start one through X11 autolaunch, a
// process that outlives the shell (and starts Xwayland under some Wayland
// compositors).
bool has_session_bus() {
  const gchar* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  auto socket = adopt<g_free>(g_build_filename(g_get_user_runtime_dir(), "bus", nullptr));
  return g_file_test(socket.get(), G_FILE_TEST_EXISTS) != FALSE;
}

}  // namespace

bool prefers_dark(GtkSettings* settings) {
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
  auto owned_theme = adopt<g_free>(theme);
  return prefer_dark != FALSE || string_ends_with(theme, "-dark") || string_ends_with(g_getenv("GTK_THEME"), ":dark");
}

void follow_desktop_scheme(GtkSettings* settings) {
  if (settings == nullptr || !has_session_bus()) return;
  // Lives as long as the process, as the subscription does.
  auto* follower = new Follower{settings, FALSE, nullptr, false};
  g_object_get(settings, "gtk-application-prefer-dark-theme", &follower->own_prefer_dark, nullptr);
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, follower);
}

}  // namespace brindle::host
