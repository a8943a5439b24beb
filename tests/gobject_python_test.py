"""The QUVChecksum class from Python through its typelib (PyGObject), as a host writes it:
made by name, its methods, a job's signals in a GLib main loop, the async calls with a
cancel, and the deployment's numbered error as an exception."""

import hashlib
import os
import tempfile
import unittest
import zlib

import gi

gi.require_version("QUV", "2.7")
from gi.repository import Gio, GLib, GObject, QUV  # noqa: E402

ABC_SHA256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"


class ChecksumFromPython(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        # A private folder of the test's own for the engine.
        os.environ["XDG_RUNTIME_DIR"] = os.path.join(self.folder.name, "runtime")
        os.mkdir(os.environ["XDG_RUNTIME_DIR"], 0o700)
        self.loop = GLib.MainLoop()

    def tearDown(self):
        self.folder.cleanup()

    def write(self, name, content):
        path = os.path.join(self.folder.name, name)
        with open(path, "wb") as out:
            out.write(content)
        return path

    def run_loop(self, seconds=10):
        """Runs the main loop until a handler quits it; fails when it never does."""
        timed_out = []

        def give_up():
            timed_out.append(True)
            self.loop.quit()
            return GLib.SOURCE_REMOVE

        guard = GLib.timeout_add_seconds(seconds, give_up)
        self.loop.run()
        if not timed_out:
            GLib.source_remove(guard)
        self.assertFalse(timed_out, "the main loop was never quit")

    def test_made_by_name(self):
        self.assertEqual(GObject.type_from_name("QUVChecksum"), QUV.Checksum.__gtype__)
        for made in (QUV.Checksum(), QUV.Checksum.new(), GObject.new(QUV.Checksum)):
            self.assertIsInstance(made, QUV.Checksum)
            self.assertEqual(made.control_name(), "QUV Checksum 2.7.0")

    def test_methods_give_known_answers(self):
        control = QUV.Checksum()
        self.assertEqual(control.sha256_string("abc", 3), ABC_SHA256)
        self.assertEqual(control.md5_string("abc", 3), hashlib.md5(b"abc").hexdigest())
        self.assertEqual(control.crc32_string("abc", 3), "352441c2")
        # Length counts the bytes of the UTF-8 form, and + 1 takes the NUL.
        text = "h\u00e9llo \u2713"
        data = text.encode()
        for length, expected in ((len(data), data), (2, data[:2]), (len(data) + 1, data + b"\0"),
                                 (len(data) + 9, data + b"\0"), (0, b""), (-4, b"")):
            with self.subTest(length=length):
                self.assertEqual(control.sha1_string(text, length),
                                 hashlib.sha1(expected).hexdigest())
                self.assertEqual(control.adler32_string(text, length),
                                 "%08x" % zlib.adler32(expected))
        path = self.write("data", b"x" * 70000)
        self.assertEqual(control.sha256_file(path), hashlib.sha256(b"x" * 70000).hexdigest())
        self.assertEqual(control.crc32_file(path), "%08x" % zlib.crc32(b"x" * 70000))

    def test_a_job_signals_in_a_main_loop(self):
        control = QUV.Checksum()
        events = []
        control.connect("progress", lambda _, value: events.append(("progress", value)))
        control.connect("error-code",
                        lambda _, number, text: events.append(("error-code", number, text)))

        def finished(_, checksum):
            events.append(("finished", checksum))
            self.loop.quit()

        control.connect("finished", finished)
        path = self.write("data", b"abc")
        self.assertTrue(control.new_check_sum_file("SHA-256", path))
        self.run_loop()
        self.assertEqual(events[0], ("progress", 0))
        self.assertEqual(events[-2:], [("progress", 100), ("finished", ABC_SHA256)])

        # A refusal comes as signals from the call itself.
        events.clear()
        self.assertTrue(control.new_check_sum_file("sha-512", path))
        self.assertEqual(events, [("progress", 0),
                                  ("error-code", 7, "Invalid checksum selection"),
                                  ("finished", "")])

        # A cancelled job: error-code 9, progress 100, finished "".
        events.clear()
        control.new_check_sum_file("md5", "/dev/zero")
        GLib.timeout_add(100, lambda: control.cancel_execution())
        self.run_loop()
        self.assertEqual(events[-3:], [("error-code", 9, "User abort"), ("progress", 100),
                                       ("finished", "")])

    def test_async_calls_and_a_cancel(self):
        control = QUV.Checksum()
        path = self.write("data", b"abc")
        outcome = {}

        def done(source, result, finish):
            try:
                outcome["value"] = finish(source, result)
            except GLib.Error as error:
                outcome["error"] = error
            self.loop.quit()

        control.compute_file_async("sha-256", path, None, done, QUV.Checksum.compute_file_finish)
        self.run_loop()
        self.assertEqual(outcome, {"value": ABC_SHA256})

        outcome.clear()
        cancellable = Gio.Cancellable()
        control.compute_file_async("md5", "/dev/zero", cancellable, done,
                                   QUV.Checksum.compute_file_finish)
        GLib.timeout_add(100, cancellable.cancel)
        self.run_loop()
        self.assertTrue(outcome["error"].matches(Gio.io_error_quark(), Gio.IOErrorEnum.CANCELLED))

        outcome.clear()
        missing = os.path.join(self.folder.name, "missing")
        control.compute_files_async("md5", [path, missing], None, done,
                                    QUV.Checksum.compute_files_finish)
        self.run_loop()
        first, second = outcome["value"]
        self.assertEqual((first.props.path, first.props.digest, first.props.error),
                         (path, hashlib.md5(b"abc").hexdigest(), None))
        self.assertIsNone(second.get_digest())
        self.assertTrue(second.get_error().matches(Gio.io_error_quark(),
                                                   Gio.IOErrorEnum.NOT_FOUND))

        outcome.clear()
        control.compute_file_async("sha-3", path, None, done, QUV.Checksum.compute_file_finish)
        self.run_loop()
        self.assertTrue(outcome["error"].matches(Gio.io_error_quark(),
                                                 Gio.IOErrorEnum.INVALID_ARGUMENT))

    def test_the_numbered_error_is_an_exception(self):
        # An engine folder that is a symbolic link is never used: error 70.
        os.symlink(self.folder.name, os.path.join(os.environ["XDG_RUNTIME_DIR"], "QUVSoftware"))
        control = QUV.Checksum()
        with self.assertRaises(GLib.Error) as raised:
            control.md5_string("abc", 3)
        error = raised.exception
        self.assertEqual((error.domain, error.code), ("quv-checksum-error-quark", 70))
        self.assertTrue(error.matches(QUV.checksum_error_quark(), QUV.ChecksumError.FOLDER))
        self.assertTrue(error.message.startswith("Unable to create the destination folder "))
        with self.assertRaises(GLib.Error):
            control.new_check_sum_file("md5", "/etc/hostname")


if __name__ == "__main__":
    unittest.main(verbosity=2)
