# A GTK 3 window with one editable text widget, standing for an application the route table
# does not know, which receives dictations and their replacements.
# Usage: gtk_editor.py OUTPUT FD WIDGET [takes-clipboard]: WIDGET is "entry" (a GtkEntry) or
# "view" (a GtkTextView); its text starts as "[]" with the caret between the brackets; every
# change of its text is written to OUTPUT; "ready" goes to descriptor FD once the window has the
# keyboard focus. With "takes-clipboard" the program puts words of its own on CLIPBOARD a few
# milliseconds after each paste has landed, as some editors do, and writes "taken" to
# OUTPUT.clipboard once it owns it.
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

output, announce, kind = sys.argv[1], int(sys.argv[2]), sys.argv[3]
takes_clipboard = len(sys.argv) > 4 and sys.argv[4] == "takes-clipboard"
window = Gtk.Window(title="Editor")
if kind == "entry":
    widget = Gtk.Entry()
    widget.set_text("[]")
else:
    widget = Gtk.TextView()
    widget.get_buffer().set_text("[]")
window.add(widget)
pasted = False


def text():
    if kind == "entry":
        return widget.get_text()
    buffer = widget.get_buffer()
    return buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)


def write(path, content):
    with open(path + ".part", "w", encoding="utf-8") as f:
        f.write(content)
    os.replace(path + ".part", path)


def take_clipboard():
    clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
    clipboard.set_text("words the editor copied", -1)
    write(output + ".clipboard", "taken")
    return False


def changed(*_):
    global pasted
    write(output, text())
    if pasted and takes_clipboard:
        pasted = False
        GLib.timeout_add(5, take_clipboard)


def paste_started(*_):
    global pasted
    pasted = True


announced = False


def focused(*_):
    global announced
    if not announced:
        announced = True
        widget.grab_focus()
        if kind == "entry":
            widget.set_position(1)
        else:
            buffer = widget.get_buffer()
            buffer.place_cursor(buffer.get_iter_at_offset(1))
        os.write(announce, b"ready\n")
    return False


if kind == "entry":
    widget.connect("changed", changed)
else:
    widget.get_buffer().connect("changed", changed)
widget.connect("paste-clipboard", paste_started)
window.connect("focus-in-event", focused)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
