# The screen's pixels (the X root window, what a user sees) in a rectangle,
# row by row, as 0xRRGGBB values: shared by the screen checks of the window
# tests.
import ctypes

_x11 = ctypes.CDLL("libX11.so.6")
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XDefaultRootWindow.restype = ctypes.c_ulong
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XGetImage.restype = ctypes.c_void_p
_x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                           ctypes.c_ulong, ctypes.c_int]
_x11.XGetPixel.restype = ctypes.c_ulong
_x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]

_ALL_PLANES = 0xFFFFFFFF
_Z_PIXMAP = 2


def pixels(x, y, width, height):
    display = _x11.XOpenDisplay(None)
    image = _x11.XGetImage(display, _x11.XDefaultRootWindow(display), x, y, width, height, _ALL_PLANES, _Z_PIXMAP)
    for j in range(height):
        for i in range(width):
            yield _x11.XGetPixel(image, i, j)
