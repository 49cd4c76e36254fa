#pragma once
// The desktop's light or dark preference, as the toolkit's settings carry it
// to WebKit.

#include <gtk/gtk.h>

namespace brindle::host {

// Whether WebKit shows its pages in the dark scheme under these settings:
// the toolkit's dark-variant preference, a theme named "...-dark", or a
// GTK_THEME of the form "NAME:dark".
[[nodiscard]] bool prefers_dark(GtkSettings* settings);

// Carries the settings portal's `color-scheme` (namespace
// org.freedesktop.appearance) into the toolkit's dark-variant preference,
// now and whenever the portal announces a change, so that WebKit's pages
// follow it live. "Prefer dark" turns the preference on; "no preference"
// and "prefer light" give back the user's own toolkit setting. Without a
// session bus or a portal the settings stay as they are. Call once, on the
// main thread, after the toolkit has started; the settings' notify signals
// tell of each change.
void follow_desktop_scheme(GtkSettings* settings);

}  // namespace brindle::host
