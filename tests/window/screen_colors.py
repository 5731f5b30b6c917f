#!/usr/bin/python3
# Reads pixels of the screen (the X root window, what a user sees) and
# prints how many in a rectangle have a given colour, within a tolerance.
# Usage: screen_colors.py X Y WIDTH HEIGHT RRGGBB [TOLERANCE]
import ctypes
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

ALL_PLANES = 0xFFFFFFFF
Z_PIXMAP = 2

x, y, width, height = (int(v) for v in sys.argv[1:5])
want = int(sys.argv[5], 16)
tolerance = int(sys.argv[6]) if len(sys.argv) > 6 else 6
display = x11.XOpenDisplay(None)
image = x11.XGetImage(display, x11.XDefaultRootWindow(display), x, y, width, height, ALL_PLANES, Z_PIXMAP)
matches = 0
for j in range(height):
    for i in range(width):
        p = x11.XGetPixel(image, i, j)
        if all(abs(((p >> s) & 0xFF) - ((want >> s) & 0xFF)) <= tolerance for s in (16, 8, 0)):
            matches += 1
print(matches)
