#!/usr/bin/python3
"""A stand-in for the desktop's settings portal, on the session bus.

Owns org.freedesktop.portal.Desktop and serves, at
/org/freedesktop/portal/desktop, the interface org.freedesktop.portal.Settings
as the portal documents it: ReadAll(as) -> a{sa{sv}}, ReadOne(ss) -> v,
the deprecated Read(ss) -> v whose value is wrapped in one more variant, the
signal SettingChanged(ssv) and the property version. It holds one setting,
org.freedesktop.appearance color-scheme (uint32: 0 no preference, 1 prefer
dark, 2 prefer light); a key it does not hold is answered with
org.freedesktop.portal.Error.NotFound, as the portal does.

Usage: settings_portal.py SCHEME [--version 1]
  SCHEME       the color-scheme value to start with
  --version 1  a portal from before ReadOne: version 1, and ReadOne is an
               unknown method
Prints "ready" once it owns the name. Each line "set N" on its standard
input changes the value and emits SettingChanged; the end of the input ends
the stand-in.
"""
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
INTERFACE = "org.freedesktop.portal.Settings"
NAMESPACE = "org.freedesktop.appearance"
KEY = "color-scheme"

XML = """
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadAll">
      <arg type="as" name="namespaces" direction="in"/>
      <arg type="a{sa{sv}}" name="value" direction="out"/>
    </method>
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    %s
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""
READ_ONE = """<method name="ReadOne">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>"""


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    state = {"scheme": int(args[0])}
    version = 2
    if args[1:3] == ["--version", "1"]:
        version = 1
    info = Gio.DBusNodeInfo.new_for_xml(XML % (READ_ONE if version >= 2 else ""))
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def value():
        return GLib.Variant("u", state["scheme"])

    def on_call(connection, sender, path, interface, method, params, invocation):
        if method == "ReadAll":
            (namespaces,) = params.unpack()
            wanted = not namespaces or any(
                n == NAMESPACE or (n.endswith("*") and NAMESPACE.startswith(n[:-1])) for n in namespaces)
            table = {NAMESPACE: {KEY: value()}} if wanted else {}
            invocation.return_value(GLib.Variant.new_tuple(GLib.Variant("a{sa{sv}}", table)))
            return
        namespace, key = params.unpack()
        if (namespace, key) != (NAMESPACE, KEY):
            invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "Requested setting not found")
            return
        inner = value()
        if method == "Read":
            inner = GLib.Variant("v", inner)
        invocation.return_value(GLib.Variant.new_tuple(GLib.Variant("v", inner)))

    def on_get(connection, sender, path, interface, name):
        return GLib.Variant("u", version) if name == "version" else None

    bus.register_object(PATH, info.interfaces[0], on_call, on_get, None)

    def on_acquired(*_):
        print("ready", flush=True)

    def on_lost(*_):
        print("settings_portal: cannot own " + NAME, file=sys.stderr, flush=True)
        loop.quit()

    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE, on_acquired, on_lost)

    def on_input(channel, condition):
        line = channel.readline()
        if not line:
            loop.quit()
            return False
        words = line.split()
        if len(words) == 2 and words[0] == "set":
            state["scheme"] = int(words[1])
            bus.emit_signal(None, PATH, INTERFACE, "SettingChanged",
                            GLib.Variant("(ssv)", (NAMESPACE, KEY, value())))
            bus.flush_sync(None)
            print("changed", flush=True)
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP, on_input)
    loop.run()


if __name__ == "__main__":
    main()
