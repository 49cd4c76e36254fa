# Names shared by the install rules and the package tests.
include(GNUInstallDirs)

# Reverse-domain identifier: names the desktop entry, the metainfo file and
# the themed icon.
set(BRINDLE_APP_ID example.brindlecrew.brindlecrew)
# The maker's name as installers show it (package vendor, installed
# programs' publisher).
set(BRINDLE_PUBLISHER Brindlecrew)
# The program name the shell gives GTK, and with it the window's WM_CLASS;
# the desktop entry's StartupWMClass must match it for the window to group
# under the entry's icon.
set(BRINDLE_WM_CLASS brindlecrew)
# The shell lives in a folder of its own, with its runtime folder beside it.
set(BRINDLE_INSTALL_DIR ${CMAKE_INSTALL_LIBEXECDIR}/brindlecrew)
# Sizes rendered in icons/ and installed into the hicolor theme.
set(BRINDLE_ICON_SIZES 16 24 32 48 64 128 256 512)
# Where the configured desktop entry and metainfo file are written.
set(BRINDLE_PACKAGING_DIR ${CMAKE_BINARY_DIR}/packaging)
# The font the console's Chinese texts need, with an alternative; the
# package depends on it and the package tests render the console with it.
set(BRINDLE_FONT_DEPENDS "fonts-noto-cjk | fonts-wqy-microhei")
# What WebKit's sandbox for the page's web process runs on; the shell turns
# the sandbox on, and without them no web process starts.
set(BRINDLE_SANDBOX_DEPENDS "bubblewrap, xdg-dbus-proxy")
