"""The control through its C interface, as a host in another language drives it: string and
file methods by dispatch number, a background job with its events, and the errors."""

import ctypes
import errno
import hashlib
import os
import sys
import tempfile
import unittest
import zlib

LIBRARY = sys.argv.pop(1) if len(sys.argv) > 1 else "libquvchecksum.so"

EMPTY, INT32, TEXT = 0, 1, 2


class Variant(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int32), ("int32", ctypes.c_int32),
                ("text", ctypes.c_char_p), ("length", ctypes.c_size_t)]

    @staticmethod
    def of(value):
        if isinstance(value, int):
            return Variant(INT32, value, None, 0)
        data = value.encode() if isinstance(value, str) else value
        return Variant(TEXT, 0, data, len(data))

    def value(self):
        if self.type == INT32:
            return self.int32
        if self.type == TEXT:
            return ctypes.string_at(self.text, self.length)
        return None


CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int32,
                            ctypes.POINTER(Variant), ctypes.c_size_t)
MESSAGE_BOX = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p)

lib = ctypes.CDLL(LIBRARY)
lib.quvchecksum_create.restype = ctypes.c_void_p
lib.quvchecksum_destroy.argtypes = [ctypes.c_void_p]
lib.quvchecksum_invoke.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.POINTER(Variant),
                                   ctypes.c_size_t, ctypes.POINTER(Variant)]
lib.quvchecksum_invoke.restype = ctypes.c_int32
lib.quvchecksum_last_error.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p)]
lib.quvchecksum_last_error.restype = ctypes.c_int32
lib.quvchecksum_advise.argtypes = [ctypes.c_void_p, CALLBACK, ctypes.c_void_p]
lib.quvchecksum_advise.restype = ctypes.c_uint32
lib.quvchecksum_unadvise.argtypes = [ctypes.c_void_p, ctypes.c_uint32]
lib.quvchecksum_method_number.argtypes = [ctypes.c_char_p]
lib.quvchecksum_method_number.restype = ctypes.c_int32
lib.quvchecksum_set_message_box.argtypes = [MESSAGE_BOX, ctypes.c_void_p]
lib.quvchecksum_iterate.argtypes = [ctypes.c_int]
lib.quvchecksum_iterate.restype = ctypes.c_int


class FileResult(ctypes.Structure):
    _fields_ = [("outcome", ctypes.c_int32), ("error", ctypes.c_int32),
                ("size", ctypes.c_uint64), ("digests", (ctypes.c_char * 65) * 7)]


lib.quvchecksum_checksum_files.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p),
                                           ctypes.c_size_t, ctypes.c_uint32, ctypes.c_uint64,
                                           ctypes.c_void_p, ctypes.POINTER(FileResult)]
lib.quvchecksum_checksum_files.restype = ctypes.c_int32
lib.quvchecksum_checksum_files_on_threads.argtypes = [
    ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p), ctypes.c_size_t, ctypes.c_uint32,
    ctypes.c_uint64, ctypes.c_uint32, ctypes.c_void_p, ctypes.c_void_p]
lib.quvchecksum_checksum_files_on_threads.restype = ctypes.c_int32
lib.quvchecksum_batch_progress_create.restype = ctypes.c_void_p
lib.quvchecksum_batch_progress_destroy.argtypes = [ctypes.c_void_p]
lib.quvchecksum_batch_progress_bytes.argtypes = [ctypes.c_void_p]
lib.quvchecksum_batch_progress_bytes.restype = ctypes.c_uint64
lib.quvchecksum_batch_progress_cancel.argtypes = [ctypes.c_void_p]


def invoke(test, control, name, *args, expect=0):
    number = lib.quvchecksum_method_number(name.encode())
    test.assertNotEqual(number, -1, name)
    values = (Variant * max(len(args), 1))(*[Variant.of(a) for a in args])
    result = Variant()
    test.assertEqual(lib.quvchecksum_invoke(control, number, values, len(args),
                                            ctypes.byref(result)), expect, name)
    return result.value()


def last_error(control):
    reason = ctypes.c_char_p()
    number = lib.quvchecksum_last_error(control, ctypes.byref(reason))
    return number, reason.value


class ControlThroughCTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        os.environ["XDG_RUNTIME_DIR"] = os.path.join(self.folder.name, "runtime")
        os.mkdir(os.environ["XDG_RUNTIME_DIR"], 0o700)
        self.control = lib.quvchecksum_create()
        self.assertTrue(self.control)
        self.events = []

        def on_event(_user, number, args, count):
            values = [args[i].value() for i in range(count)]
            self.events.append((number, values))
        self.callback = CALLBACK(on_event)  # kept alive while connected
        self.assertNotEqual(lib.quvchecksum_advise(self.control, self.callback, None), 0)

    def tearDown(self):
        lib.quvchecksum_destroy(self.control)
        self.folder.cleanup()

    def call(self, name, *args, expect=0):
        """The method's result; `expect`: what quvchecksum_invoke must return."""
        return invoke(self, self.control, name, *args, expect=expect)

    def last_error(self):
        return last_error(self.control)

    def test_string_methods(self):
        data = b"The quick brown fox"
        self.assertEqual(self.call("SHA256String", data, len(data)),
                         hashlib.sha256(data).hexdigest().encode())
        self.assertEqual(self.call("crc32string", data, len(data)),
                         b"%08x" % zlib.crc32(data))
        self.assertEqual(self.call("ControlName"), b"QUV Checksum 2.7.0")
        self.assertEqual(self.events, [])

    def test_file_method_and_its_error_event(self):
        path = os.path.join(self.folder.name, "data")
        with open(path, "wb") as out:
            out.write(b"x" * 100000)
        self.assertEqual(self.call("MD5File", path), hashlib.md5(b"x" * 100000).hexdigest().encode())
        self.assertEqual(self.call("MD5File", "", expect=3), b"")
        self.assertEqual(self.events, [(3, [3, b"The input file is empty "])])
        self.assertEqual(self.last_error(), (3, b"The input file is empty "))
        self.call("MD5String", "abc", 3)
        self.assertEqual(self.last_error(), (0, b""))

    def test_background_job_with_its_events(self):
        path = os.path.join(self.folder.name, "data")
        data = os.urandom(3 << 20)
        with open(path, "wb") as out:
            out.write(data)
        self.assertIsNone(self.call("NewCheckSumFile", "sha-1", path))
        for _ in range(1000):
            if self.events and self.events[-1][0] == 1:
                break
            lib.quvchecksum_iterate(1)
        self.assertEqual(self.events[0], (2, [0]))
        self.assertEqual(self.events[-2], (2, [100]))
        self.assertEqual(self.events[-1], (1, [hashlib.sha1(data).hexdigest().encode()]))

    def test_wrong_calls_are_refused_with_a_reason(self):
        result = Variant()
        self.assertEqual(lib.quvchecksum_invoke(self.control, 0x12345, None, 0, ctypes.byref(result)), -1)
        reason = ctypes.c_char_p()
        self.assertEqual(lib.quvchecksum_last_error(self.control, ctypes.byref(reason)), -1)
        self.assertIn(b"no method", reason.value)
        args = (Variant * 1)(Variant.of(5))
        number = lib.quvchecksum_method_number(b"SHA1File")
        self.assertEqual(lib.quvchecksum_invoke(self.control, number, args, 1, ctypes.byref(result)), -1)

    def test_deployment_error_comes_back_as_its_number(self):
        # An engine folder that is a symbolic link is never used: error 70.
        os.symlink(self.folder.name, os.path.join(os.environ["XDG_RUNTIME_DIR"], "QUVSoftware"))
        args = (Variant * 2)(Variant.of("abc"), Variant.of(3))
        number = lib.quvchecksum_method_number(b"MD5String")
        self.assertEqual(lib.quvchecksum_invoke(self.control, number, args, 2, Variant()), 70)
        reason = ctypes.c_char_p()
        self.assertEqual(lib.quvchecksum_last_error(self.control, ctypes.byref(reason)), 70)
        self.assertTrue(reason.value.startswith(b"Unable to create the destination folder "))


class BatchTest(unittest.TestCase):
    """Many files in one call: every digest of every file, and each failure by its errno."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        os.environ["XDG_RUNTIME_DIR"] = os.path.join(self.folder.name, "runtime")
        os.mkdir(os.environ["XDG_RUNTIME_DIR"], 0o700)
        self.control = lib.quvchecksum_create()

    def tearDown(self):
        lib.quvchecksum_destroy(self.control)
        self.folder.cleanup()

    def batch(self, paths, algorithms, large_from=0, progress=None, expect=0):
        names = (ctypes.c_char_p * max(len(paths), 1))(*[p.encode() for p in paths])
        results = (FileResult * max(len(paths), 1))()
        self.assertEqual(lib.quvchecksum_checksum_files(self.control, names, len(paths),
                                                        algorithms, large_from, progress,
                                                        results), expect)
        return results[:len(paths)]

    def test_digests_and_failures(self):
        contents = [b"", b"a", os.urandom(4097), os.urandom(100000)]
        paths = []
        for i, content in enumerate(contents):
            paths.append(os.path.join(self.folder.name, "f%d" % i))
            with open(paths[-1], "wb") as out:
                out.write(content)
        paths += [os.path.join(self.folder.name, "missing"), self.folder.name]
        progress = lib.quvchecksum_batch_progress_create()
        try:
            results = self.batch(paths, 0x7F, progress=progress)  # all seven
            self.assertEqual(lib.quvchecksum_batch_progress_bytes(progress),
                             sum(len(c) for c in contents))
        finally:
            lib.quvchecksum_batch_progress_destroy(progress)
        for content, result in zip(contents, results):
            self.assertEqual((result.outcome, result.error, result.size), (1, 0, len(content)))
            digests = [result.digests[i].value for i in range(7)]
            self.assertEqual(digests[1], b"%08x" % zlib.crc32(content))
            self.assertEqual(digests[2], hashlib.sha256(content).hexdigest().encode())
            self.assertEqual(digests[3], hashlib.sha1(content).hexdigest().encode())
            self.assertEqual(digests[4], hashlib.md5(content).hexdigest().encode())
            self.assertEqual(digests[5], hashlib.md5(content).hexdigest()[:8].encode())
            self.assertEqual(digests[0], b"%08x" % zlib.adler32(content))
        self.assertEqual((results[4].outcome, results[4].error), (2, errno.ENOENT))
        self.assertEqual((results[5].outcome, results[5].error), (2, errno.EISDIR))
        self.assertEqual(results[4].digests[2].value, b"")

    def test_threads_give_each_file_what_one_thread_gives(self):
        paths = []
        for i in range(150):
            paths.append(os.path.join(self.folder.name, "f%03d" % i))
            with open(paths[-1], "wb") as out:
                out.write(os.urandom(i * 37))
        paths.insert(70, os.path.join(self.folder.name, "missing"))
        names = (ctypes.c_char_p * len(paths))(*[p.encode() for p in paths])
        results = (FileResult * len(paths))()
        progress = lib.quvchecksum_batch_progress_create()
        try:
            self.assertEqual(lib.quvchecksum_checksum_files_on_threads(
                self.control, names, len(paths), 0x7F, 0, 4, progress, results), 0)
            self.assertEqual(lib.quvchecksum_batch_progress_bytes(progress),
                             sum(37 * i for i in range(150)))
        finally:
            lib.quvchecksum_batch_progress_destroy(progress)
        one = self.batch(paths, 0x7F)
        for path, threaded, alone in zip(paths, results, one):
            self.assertEqual((threaded.outcome, threaded.error, threaded.size),
                             (alone.outcome, alone.error, alone.size), path)
            self.assertEqual([threaded.digests[a].value for a in range(7)],
                             [alone.digests[a].value for a in range(7)], path)
        self.assertEqual((results[70].outcome, results[70].error), (2, errno.ENOENT))
        with open(paths[-1], "rb") as f:
            self.assertEqual(results[-1].digests[2].value,
                             hashlib.sha256(f.read()).hexdigest().encode())

    def test_only_the_algorithms_asked_and_wrong_calls(self):
        path = os.path.join(self.folder.name, "abc")
        with open(path, "wb") as out:
            out.write(b"abc")
        [result] = self.batch([path], 1 << 4)  # MD5 alone
        self.assertEqual(result.digests[4].value, hashlib.md5(b"abc").hexdigest().encode())
        self.assertEqual([result.digests[i].value for i in (0, 1, 2, 3, 5, 6)], [b""] * 6)
        self.batch([path], 0, expect=-1)
        self.batch([path], 1 << 7, expect=-1)
        reason = ctypes.c_char_p()
        self.assertEqual(lib.quvchecksum_last_error(self.control, ctypes.byref(reason)), -1)
        self.assertIn(b"algorithm", reason.value)


class WithoutCallbackTest(unittest.TestCase):
    """A host that connects no callback still learns why a call failed: the call returns the
    ErrorCode number, and quvchecksum_last_error its description."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        os.environ["XDG_RUNTIME_DIR"] = os.path.join(self.folder.name, "runtime")
        os.mkdir(os.environ["XDG_RUNTIME_DIR"], 0o700)
        self.control = lib.quvchecksum_create()
        self.assertTrue(self.control)
        self.path = os.path.join(self.folder.name, "data")
        with open(self.path, "wb") as out:
            out.write(b"abc")

    def tearDown(self):
        lib.quvchecksum_destroy(self.control)
        self.folder.cleanup()

    def test_each_refusal_comes_back_with_its_number_and_text(self):
        missing = os.path.join(self.folder.name, "missing")
        cases = [  # method and arguments, the number and description expected
            (("SHA1File", missing), 5, b"The input file or path is invalid"),
            (("SHA1File", ""), 3, b"The input file is empty "),
            (("NewCheckSumFile", "sha-512", self.path), 7, b"Invalid checksum selection"),
            (("NewCheckSumFile", "sha-1", ""), 3, b"The input file is empty "),
        ]
        for (name, *args), number, description in cases:
            with self.subTest(name=name, args=args):
                result = invoke(self, self.control, name, *args, expect=number)
                self.assertIn(result, (b"", None))
                self.assertEqual(last_error(self.control), (number, description))
        # A call that succeeds clears the last error.
        self.assertEqual(invoke(self, self.control, "SHA1File", self.path),
                         hashlib.sha1(b"abc").hexdigest().encode())
        self.assertEqual(last_error(self.control), (0, b""))

    def test_a_busy_engine_and_a_cancelled_job(self):
        fifo = os.path.join(self.folder.name, "fifo")
        os.mkfifo(fifo)
        writer = os.open(fifo, os.O_RDWR)  # keeps the job waiting for more
        try:
            invoke(self, self.control, "NewCheckSumFile", "md5", fifo)
            invoke(self, self.control, "MD5File", self.path, expect=8)
            self.assertEqual(last_error(self.control),
                             (8, b"Already executing , wait for the end or call cancel"))
            invoke(self, self.control, "CancelExecution")
            self.assertEqual(last_error(self.control), (0, b""))
            # The job's end is reported by a tick: error 9 is kept for the host.
            for _ in range(200):
                lib.quvchecksum_iterate(1)
                if last_error(self.control)[0] != 0:
                    break
            self.assertEqual(last_error(self.control), (9, b"User abort"))
        finally:
            os.close(writer)


if __name__ == "__main__":
    unittest.main()
