#!/usr/bin/python3
# Prints how many of the screen's pixels in a rectangle have a given colour,
# within a tolerance.
# Usage: screen_colors.py X Y WIDTH HEIGHT RRGGBB [TOLERANCE]
import sys

from screen_pixels import pixels

want = int(sys.argv[5], 16)
tolerance = int(sys.argv[6]) if len(sys.argv) > 6 else 6
print(sum(1 for p in pixels(*(int(v) for v in sys.argv[1:5]))
          if all(abs(((p >> s) & 0xFF) - ((want >> s) & 0xFF)) <= tolerance for s in (16, 8, 0))))
