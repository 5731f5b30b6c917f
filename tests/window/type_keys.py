#!/usr/bin/python3
# Types into whatever window is under the pointer, with synthetic key events
# (XTest): each argument is either text or a key name in braces ({Return}).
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
display = x11.XOpenDisplay(None)

NAMES = {"/": "slash", ".": "period", "-": "minus", "_": "underscore", " ": "space"}
SHIFTED = set("_~!@#$%^&*()+{}|:\"<>?")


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
x11.XFlush(display)
time.sleep(0.2)
for arg in sys.argv[3:]:
    if arg.startswith("{") and arg.endswith("}"):
        time.sleep(0.3)  # let the dialog catch up before confirming
        key(arg[1:-1])
        continue
    for ch in arg:
        key(NAMES.get(ch, ch.lower()), shift=ch.isupper() or ch in SHIFTED)
