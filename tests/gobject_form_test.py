#!/usr/bin/python3
"""gobject_form_test.py FORM_DIR: the QUVChecksum control in the GtkBuilder form of the
Python example (FORM_DIR/checksum-form.ui, FORM_DIR/form.py), loaded as a Python host loads
it, with a display (xvfb-run). GI_TYPELIB_PATH and LD_LIBRARY_PATH name the build's typelib
and library."""
import hashlib
import os
import sys
import tempfile
import unittest

import gi
gi.require_version("Gtk", "3.0")
gi.require_version("QUV", "2.7")
from gi.repository import GLib, GObject, Gtk, QUV  # noqa: E402

FORM_DIR = sys.argv.pop(1) if len(sys.argv) > 1 else os.getcwd()
UI_FILE = os.path.join(FORM_DIR, "checksum-form.ui")
sys.path.insert(0, FORM_DIR)
import form  # noqa: E402  the example's form, as a user runs it


def run_until(condition, seconds=20):
    """Runs the default main context (the control's ticks) until condition() holds."""
    timed_out = []
    source = GLib.timeout_add_seconds(seconds, lambda: timed_out.append(True) or False)
    context = GLib.MainContext.default()
    while not condition() and not timed_out:
        context.iteration(True)
    if not timed_out:
        GLib.source_remove(source)
    return condition()


class Recorder:
    """Handlers for every name the form connects; the control's signals are recorded."""

    def __init__(self):
        self.signals = []

    def on_progress(self, _checksum, percentage):
        self.signals.append(("progress", percentage))

    def on_finished(self, _checksum, text):
        self.signals.append(("finished", text))

    def on_error_code(self, _checksum, number, description):
        self.signals.append(("error-code", number, description))

    def on_start_clicked(self, _button):
        pass

    def on_cancel_clicked(self, _button):
        pass

    def on_window_destroy(self, _window):
        pass

    def finished(self):
        return any(signal[0] == "finished" for signal in self.signals)


class FormTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.data = os.urandom(300_000)
        self.path = os.path.join(self.folder.name, "data")
        with open(self.path, "wb") as file:
            file.write(self.data)

    def tearDown(self):
        self.folder.cleanup()

    def load(self, handlers):
        # As a host writes it: the class registered, then named in the file by its type name.
        GObject.type_ensure(QUV.Checksum)
        builder = Gtk.Builder()
        builder.add_from_file(UI_FILE)
        builder.connect_signals(handlers)
        checksum = builder.get_object("checksum")
        self.assertIsInstance(checksum, QUV.Checksum)
        return builder, checksum

    def test_a_job_reaches_the_handlers_the_file_names(self):
        # (algorithm, Python's digest of the file) per job, one object for all.
        cases = [("sha-256", hashlib.sha256(self.data).hexdigest()),
                 ("MD5", hashlib.md5(self.data).hexdigest())]
        recorder = Recorder()
        _, checksum = self.load(recorder)
        for algorithm, digest in cases:
            with self.subTest(algorithm=algorithm):
                recorder.signals.clear()
                self.assertTrue(checksum.new_check_sum_file(algorithm, self.path))
                self.assertTrue(run_until(recorder.finished), recorder.signals)
                self.assertEqual(recorder.signals[-1], ("finished", digest))
                progress = [signal[1] for signal in recorder.signals[:-1]]
                self.assertEqual(progress[0], 0, recorder.signals)
                self.assertEqual(progress[-1], 100, recorder.signals)
                self.assertEqual(progress, sorted(progress), recorder.signals)
                self.assertTrue(all(signal[0] == "progress" for signal in recorder.signals[:-1]))

    def test_a_refused_job_reports_its_error_then_finished_empty(self):
        recorder = Recorder()
        _, checksum = self.load(recorder)
        missing = os.path.join(self.folder.name, "missing")
        checksum.new_check_sum_file("sha-256", missing)
        # A refusal comes from inside the call, before any tick.
        self.assertEqual(recorder.signals, [("progress", 0),
                                            ("error-code", 5, "The input file or path is invalid"),
                                            ("finished", "")])

    def test_the_example_form_shows_the_digest_of_the_chosen_file(self):
        view = form.Form()
        view.window.show_all()
        view.widget("file").set_filename(self.path)
        run_until(lambda: view.widget("file").get_filename() == self.path)
        view.widget("algorithm").set_active_id("md5")
        view.widget("start").clicked()
        self.assertFalse(view.widget("start").get_sensitive())
        self.assertTrue(run_until(lambda: view.widget("start").get_sensitive()))
        self.assertEqual(view.widget("result").get_text(), hashlib.md5(self.data).hexdigest())
        self.assertEqual(view.widget("progress").get_fraction(), 1.0)
        view.window.hide()


if __name__ == "__main__":
    unittest.main()
