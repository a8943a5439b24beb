#!/usr/bin/python3
"""host.py FILE: the SHA-256 of a text and of FILE while the caller waits, then of FILE as a
background job with its signals, then on a worker thread (GIO style), once to its end and
once cancelled, through the QUVChecksum GObject class (PyGObject)."""
import sys

import gi
gi.require_version("QUV", "2.7")
from gi.repository import Gio, GLib, QUV  # noqa: E402


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: host.py FILE")
    path = sys.argv[1]
    checksum = QUV.Checksum()  # on the thread that runs the main loop
    loop = GLib.MainLoop()
    errors = []  # what the control reports through error-code: (number, description)
    checksum.connect("error-code", lambda _control, number, text: errors.append((number, text)))

    def fail(what):
        number, description = errors[-1] if errors else (0, "")
        sys.exit(f"python_host: {what}: error {number}: {description}")

    # A string method: Length counts the bytes of the text's UTF-8 form.
    text = "abc"
    print("abc:", checksum.sha256_string(text, len(text.encode())))

    # A file method, while the caller waits: an error comes as error-code and the empty text.
    # (The engine's deployment failing is the call's GLib.Error, QUV.ChecksumError.)
    digest = checksum.sha256_file(path)
    if not digest:
        fail(path)
    print(f"{path}: {digest}")

    # The background job: its signals come from the ticks of this thread's main loop.
    job = {}

    def on_progress(_control, percentage):
        print(f"{percentage} %")

    def on_finished(_control, result):
        job["sum"] = result
        loop.quit()

    checksum.connect("progress", on_progress)
    checksum.connect("finished", on_finished)
    checksum.new_check_sum_file("sha-256", path)
    if "sum" not in job:  # a refusal has come already, with finished ""
        loop.run()
    if not job["sum"]:
        fail(path)  # 9: cancelled, or the file could not be read to its end
    print(f"{path} (job): {job['sum']}")

    # On a worker thread: the callback comes on this thread's main loop. A cancel that comes
    # before the callback makes the call fail with Gio.IOErrorEnum.CANCELLED.
    def on_computed(control, result, label):
        try:
            print(f"{path} ({label}): {control.compute_file_finish(result)}")
        except GLib.Error as error:
            if error.matches(Gio.io_error_quark(), Gio.IOErrorEnum.CANCELLED):
                print(f"{path} ({label}): cancelled")
            else:
                print(f"{path} ({label}): {error.message}")
        loop.quit()

    checksum.compute_file_async("sha-256", path, None, on_computed, "async")
    loop.run()
    cancellable = Gio.Cancellable()
    checksum.compute_file_async("sha-256", path, cancellable, on_computed, "async, cancelled")
    cancellable.cancel()
    loop.run()


if __name__ == "__main__":
    main()
