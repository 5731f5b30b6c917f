#!/usr/bin/python3
# Offers a text on the clipboard for a while, as a user's copy would, so
# that a test can paste it (Ctrl+V) where typing it key by key would race
# the location field's completion of a file dialog.
# Usage: paste_text.py TEXT [SECONDS]   (default 20 seconds)
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
clipboard.set_text(sys.argv[1], -1)
GLib.timeout_add(int(float(sys.argv[2] if len(sys.argv) > 2 else 20) * 1000), Gtk.main_quit)
Gtk.main()
