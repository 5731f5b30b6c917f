#!/usr/bin/python3
# Prints a digest of the screen's pixels in a rectangle, to tell a page that
# still draws from a frozen one.
# Usage: screen_digest.py X Y WIDTH HEIGHT
import hashlib
import sys

from screen_pixels import pixels

digest = hashlib.sha256()
for p in pixels(*(int(v) for v in sys.argv[1:5])):
    digest.update(p.to_bytes(4, "little"))
print(digest.hexdigest())
