#!/usr/bin/python3
# Types into whatever window is under the pointer, with synthetic key events
# (XTest): each argument is either text or a key name in braces ({Return}),
# possibly with modifiers held ({ctrl+shift+m}).
# Usage: type_keys.py X Y ARG...   (the pointer is moved to X, Y first)
import ctypes
import sys
import time

x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
display = x11.XOpenDisplay(None)
POINTER_ROOT = 1
REVERT_TO_POINTER_ROOT = 1
CURRENT_TIME = 0

NAMES = {"/": "slash", ".": "period", "-": "minus", "_": "underscore", " ": "space"}
SHIFTED = set("_~!@#$%^&*()+{}|:\"<>?")
MODIFIERS = {"ctrl": "Control_L", "shift": "Shift_L", "alt": "Alt_L"}


def code_of(name):
    return x11.XKeysymToKeycode(display, x11.XStringToKeysym(name.encode()))


def combo(names):
    # Modifiers down in order, the key pressed and released, modifiers up.
    *mods, last = names
    for mod in mods:
        xtst.XTestFakeKeyEvent(display, code_of(MODIFIERS[mod]), 1, 0)
    xtst.XTestFakeKeyEvent(display, code_of(last), 1, 0)
    xtst.XTestFakeKeyEvent(display, code_of(last), 0, 0)
    for mod in reversed(mods):
        xtst.XTestFakeKeyEvent(display, code_of(MODIFIERS[mod]), 0, 0)
    x11.XFlush(display)
    time.sleep(0.02)


def key(name, shift=False):
    code = x11.XKeysymToKeycode(display, x11.XStringToKeysym(name.encode()))
    shift_code = x11.XKeysymToKeycode(display, x11.XStringToKeysym(b"Shift_L"))
    if shift:
        xtst.XTestFakeKeyEvent(display, shift_code, 1, 0)
    xtst.XTestFakeKeyEvent(display, code, 1, 0)
    xtst.XTestFakeKeyEvent(display, code, 0, 0)
    if shift:
        xtst.XTestFakeKeyEvent(display, shift_code, 0, 0)
    x11.XFlush(display)
    time.sleep(0.02)


xtst.XTestFakeMotionEvent(display, -1, int(sys.argv[1]), int(sys.argv[2]), 0)
# There is no window manager to give a new dialog the keyboard: keys go to
# the window under the pointer, as with a focus-follows-mouse desktop.
x11.XSetInputFocus(display, POINTER_ROOT, REVERT_TO_POINTER_ROOT, CURRENT_TIME)
x11.XFlush(display)
time.sleep(0.2)
for arg in sys.argv[3:]:
    if arg.startswith("{") and arg.endswith("}"):
        # Let the dialog catch up before and after a key that changes what
        # has the focus (the location field, a message on top).
        time.sleep(0.3)
        names = arg[1:-1].split("+")
        if len(names) > 1:
            combo(names)
        else:
            key(names[0])
        time.sleep(0.3)
        continue
    for ch in arg:
        key(NAMES.get(ch, ch.lower()), shift=ch.isupper() or ch in SHIFTED)

