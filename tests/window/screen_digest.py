#!/usr/bin/python3
# Prints a digest of the screen's pixels in a rectangle (the X root
# window), to tell a page that still draws from a frozen one.
# Usage: screen_digest.py X Y WIDTH HEIGHT
import ctypes
import hashlib
import sys

x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XGetImage.restype = ctypes.c_void_p
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                          ctypes.c_ulong, ctypes.c_int]
x11.XGetPixel.restype = ctypes.c_ulong
x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]

x, y, width, height = (int(v) for v in sys.argv[1:5])
display = x11.XOpenDisplay(None)
image = x11.XGetImage(display, x11.XDefaultRootWindow(display), x, y, width, height, 0xFFFFFFFF, 2)
digest = hashlib.sha256()
for j in range(height):
    for i in range(width):
        digest.update(x11.XGetPixel(image, i, j).to_bytes(4, "little"))
print(digest.hexdigest())
