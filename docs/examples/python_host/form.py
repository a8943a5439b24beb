#!/usr/bin/python3
"""form.py: the form of checksum-form.ui, a QUVChecksum control beside GTK 3 widgets. Pick
a file and an algorithm, press Start: the control's background job reports to the handlers
below, which checksum-form.ui names."""
import os
import sys

import gi
gi.require_version("Gtk", "3.0")
gi.require_version("QUV", "2.7")
from gi.repository import GObject, Gtk, QUV  # noqa: E402

FORM = os.path.join(os.path.dirname(os.path.abspath(__file__)), "checksum-form.ui")


class Form:
    """Builds the form and handles the control's signals and the buttons' clicks."""

    def __init__(self):
        # Gtk.Builder finds the class by its type name, QUVChecksum, once it is registered;
        # the import of QUV alone loads no library, so register it first.
        GObject.type_ensure(QUV.Checksum)
        self.builder = Gtk.Builder.new_from_file(FORM)
        self.builder.connect_signals(self)
        self.checksum = self.builder.get_object("checksum")
        self.window = self.builder.get_object("window")

    def widget(self, name):
        return self.builder.get_object(name)

    def on_start_clicked(self, _button):
        path = self.widget("file").get_filename() or ""
        self.widget("result").set_text("")
        self.widget("start").set_sensitive(False)
        self.widget("cancel").set_sensitive(True)
        self.checksum.new_check_sum_file(self.widget("algorithm").get_active_id(), path)

    def on_cancel_clicked(self, _button):
        self.checksum.cancel_execution()

    def on_progress(self, _checksum, percentage):
        self.widget("progress").set_fraction(percentage / 100)

    def on_error_code(self, _checksum, number, description):
        self.widget("result").set_text(f"error {number}: {description}")

    def on_finished(self, _checksum, text):
        if text:
            self.widget("result").set_text(text)
        self.widget("start").set_sensitive(True)
        self.widget("cancel").set_sensitive(False)

    def on_window_destroy(self, _window):
        Gtk.main_quit()


def main():
    form = Form()
    if len(sys.argv) > 1:
        form.widget("file").set_filename(os.path.abspath(sys.argv[1]))
    form.window.show()
    Gtk.main()


if __name__ == "__main__":
    main()
