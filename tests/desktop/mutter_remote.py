"""Screenshots and key presses in a headless mutter session, through mutter's
own D-Bus interfaces (mutter has no screenshot tool and no virtual-keyboard
protocol):

    mutter_remote.py shot FILE.png     one frame of the primary monitor
    mutter_remote.py keys WORD...      types each word (letters, digits, "-");
                                       the words shift and alt+F4 press
                                       those keys

A screenshot is a screen cast (org.gnome.Mutter.ScreenCast) whose first
frame GStreamer takes from PipeWire; keys go through a remote-desktop
session (org.gnome.Mutter.RemoteDesktop) to the focused window. Runs on the
session bus of the compositor; exits non-zero on failure.
"""
import subprocess
import sys
import time

import gi

gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib  # noqa: E402

SCREEN_CAST = 'org.gnome.Mutter.ScreenCast'
REMOTE_DESKTOP = 'org.gnome.Mutter.RemoteDesktop'
KEY_SHIFT, KEY_ALT, KEY_F4 = 0xffe1, 0xffe9, 0xffc1

bus = Gio.bus_get_sync(Gio.BusType.SESSION)


def call(service, path, interface, method, args=None, signature=None):
    parameters = GLib.Variant(signature, args) if signature else None
    return bus.call_sync(service, path, interface, method, parameters, None, 0, 10000, None).unpack()


def shot(path):
    (session,) = call(SCREEN_CAST, '/org/gnome/Mutter/ScreenCast', SCREEN_CAST, 'CreateSession', ({},), '(a{sv})')
    # An empty connector records the primary monitor; the pointer is left out.
    (stream,) = call(SCREEN_CAST, session, SCREEN_CAST + '.Session', 'RecordMonitor',
                     ('', {'cursor-mode': GLib.Variant('u', 0)}), '(sa{sv})')
    loop = GLib.MainLoop()
    nodes = []

    def added(_bus, _sender, _path, _interface, _signal, params):
        nodes.append(params.unpack()[0])
        loop.quit()

    bus.signal_subscribe(SCREEN_CAST, SCREEN_CAST + '.Stream', 'PipeWireStreamAdded', stream, None, 0, added)
    call(SCREEN_CAST, session, SCREEN_CAST + '.Session', 'Start')
    GLib.timeout_add_seconds(10, loop.quit)
    loop.run()
    try:
        if not nodes:
            sys.exit('the screen cast never offered a stream')
        subprocess.run(['gst-launch-1.0', '-q', 'pipewiresrc', f'path={nodes[0]}', 'num-buffers=1', '!',
                        'videoconvert', '!', 'pngenc', '!', 'filesink', f'location={path}'], check=True, timeout=30)
    finally:
        call(SCREEN_CAST, session, SCREEN_CAST + '.Session', 'Stop')


def keys(words):
    (session,) = call(REMOTE_DESKTOP, '/org/gnome/Mutter/RemoteDesktop', REMOTE_DESKTOP, 'CreateSession')
    call(REMOTE_DESKTOP, session, REMOTE_DESKTOP + '.Session', 'Start')

    def key(sym, down):
        call(REMOTE_DESKTOP, session, REMOTE_DESKTOP + '.Session', 'NotifyKeyboardKeysym', (sym, down), '(ub)')

    def tap(sym):
        key(sym, True)
        key(sym, False)
        time.sleep(0.02)

    try:
        # The first key of a new remote-desktop keyboard never reaches the
        # window (mutter 43): a Shift press goes first, and a moment for the
        # window to take the new keyboard's map.
        tap(KEY_SHIFT)
        time.sleep(0.3)
        for word in words:
            if word == 'shift':
                tap(KEY_SHIFT)
            elif word == 'alt+F4':
                key(KEY_ALT, True)
                tap(KEY_F4)
                key(KEY_ALT, False)
            else:
                for char in word:
                    tap(ord(char))
        time.sleep(0.2)
    finally:
        call(REMOTE_DESKTOP, session, REMOTE_DESKTOP + '.Session', 'Stop')


if __name__ == '__main__':
    if len(sys.argv) == 3 and sys.argv[1] == 'shot':
        shot(sys.argv[2])
    elif len(sys.argv) >= 3 and sys.argv[1] == 'keys':
        keys(sys.argv[2:])
    else:
        sys.exit(__doc__)
