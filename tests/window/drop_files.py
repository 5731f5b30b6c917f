#!/usr/bin/python3
# Drags files onto the window the way a file manager does: a GTK drag source
# offering text/uri-list, moved by synthetic pointer events (XTest).
# Usage: drop_files.py X Y FILE...   (X, Y: where to drop, in screen pixels)
import ctypes
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

target_x, target_y = int(sys.argv[1]), int(sys.argv[2])
uris = [GLib.filename_to_uri(path, None) for path in sys.argv[3:]]

x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XFlush.argtypes = [ctypes.c_void_p]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
display = x11.XOpenDisplay(None)

source = Gtk.Window(title="drop source")
source.move(0, 0)
source.set_default_size(120, 60)
box = Gtk.EventBox()
box.add(Gtk.Label(label="files"))
source.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
box.drag_source_add_uri_targets()
box.connect("drag-data-get", lambda w, ctx, data, info, time: data.set_uris(uris))


def pointer_moves():
    start_x, start_y = 40, 30
    yield ("move", start_x, start_y)
    yield ("press",)
    steps = 25
    for i in range(1, steps + 1):
        yield ("move", start_x + (target_x - start_x) * i // steps, start_y + (target_y - start_y) * i // steps)
    for d in range(6):
        yield ("move", target_x + d, target_y)
    yield ("release",)


moves = pointer_moves()


def step():
    action = next(moves, None)
    if action is None:
        GLib.timeout_add(800, Gtk.main_quit)
        return False
    if action[0] == "move":
        xtst.XTestFakeMotionEvent(display, -1, action[1], action[2], 0)
    else:
        xtst.XTestFakeButtonEvent(display, 1, 1 if action[0] == "press" else 0, 0)
    x11.XFlush(display)
    return True


source.connect("map-event", lambda *a: GLib.timeout_add(300, lambda: GLib.timeout_add(40, step) and False))
source.show_all()
GLib.timeout_add(15000, Gtk.main_quit)
Gtk.main()
