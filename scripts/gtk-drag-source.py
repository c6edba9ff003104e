#!/usr/bin/python3
# A GTK window that drags one local file out as a file manager does (text/uri-list), for
# scripts/real-drag.sh: it shows itself near 1000,500 (300 x 300), prints "ready X Y" with the
# screen position of its centre, and serves the drag's data until it is ended. GTK, unlike Qt,
# waits for the target's end of the drop.
# usage: gtk-drag-source.py FILE    (Debian: python3-gi, gir1.2-gtk-3.0)
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

uri = GLib.filename_to_uri(sys.argv[1], None)
window = Gtk.Window(title="gtk drag source")
window.set_default_size(300, 300)
window.move(1000, 500)
box = Gtk.EventBox()
window.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
box.drag_source_add_uri_targets()
box.connect("drag-data-get", lambda widget, context, data, info, time: data.set_uris([uri]))
window.connect("destroy", Gtk.main_quit)
window.show_all()


def ready():
    origin = window.get_window().get_origin()
    x, y = origin[-2], origin[-1]
    print("ready %d %d" % (x + 150, y + 150), flush=True)
    return False


GLib.timeout_add(800, ready)
Gtk.main()
