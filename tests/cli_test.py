"""The quvchecksum command against the real tools: sha256sum, sha1sum, md5sum, rhash and
zlib, on real files with awkward names; --check on sum files that coreutils wrote; the
messages and exit statuses; and the progress bar and Ctrl-C on a real terminal.

    cli_test.py QUVCHECKSUM [unittest arguments, e.g. a test class]

QUV_SOURCE_DIR and QUV_BUILD_DIR name the source and build trees (for the man page and the
installation test)."""

import fcntl
import hashlib
import os
import pty
import re
import resource
import select
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest
import zlib

QUV = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else "quvchecksum"
SOURCE_DIR = os.environ.get("QUV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), ".."))
BUILD_DIR = os.environ.get("QUV_BUILD_DIR")

E = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"  # SHA-256 of nothing

# The files every test sees: empty, small, several MiB, and names that need care.
FILES = {
    b"empty": b"",
    b"small.txt": b"abc\n",
    b"several-mib.bin": bytes((i * 7919 + (i >> 13)) & 0xFF for i in range(5 * 2**20 + 123)),
    b"name with  blanks.txt": b"blanks\n",
    b"caf\xe9-\xff\xfe.bin": b"not UTF-8\n",
    b"two\nlines.txt": b"newline\n",
    b"back\\slash.txt": b"backslash\n",
    b"carriage\rreturn": b"cr\n",
}
NAMES = list(FILES)

ROOT = None


def setUpModule():
    global ROOT
    ROOT = tempfile.mkdtemp(prefix="quvchecksum-cli-")
    runtime = os.path.join(ROOT, "runtime")
    os.mkdir(runtime, 0o700)
    os.environ["XDG_RUNTIME_DIR"] = runtime
    # No window may open, and the tools' messages are compared in one language.
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "TMUX", "QUVSUM_DEBUG"):
        os.environ.pop(name, None)
    os.environ["LC_ALL"] = "C.UTF-8"


def tearDownModule():
    shutil.rmtree(ROOT, ignore_errors=True)


def write_files(folder):
    os.makedirs(folder, exist_ok=True)
    for name, content in FILES.items():
        with open(os.path.join(os.fsencode(folder), name), "wb") as f:
            f.write(content)


def run(args, cwd=None, stdin=None, env=None):
    """Runs a command; `args[0]` "quv" means the command under test."""
    command = [QUV if args[0] == "quv" else args[0]] + list(args[1:])
    return subprocess.run(command, cwd=cwd, input=stdin, env=env, capture_output=True,
                          timeout=300)


def run_measured(args, cwd=None, env=None, seconds=300):
    """Runs a command to its end; returns its status, output, errors and peak memory (bytes)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        process = subprocess.Popen(args, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                   stdout=out, stderr=err)
        watchdog = threading.Timer(seconds, process.kill)
        watchdog.start()
        try:
            _, status, rusage = os.wait4(process.pid, 0)
        finally:
            watchdog.cancel()
        process.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return process.returncode, out.read(), err.read(), rusage.ru_maxrss * 1024


def built_with_asan(program):
    libraries = subprocess.run(["ldd", program], capture_output=True).stdout
    return b"libasan" in libraries


def digest_of(result):
    line = result.stdout.split(b"\n")[0]
    return line.lstrip(b"\\").split(b" ")[0].decode()


class FolderTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(dir=ROOT)
        write_files(self.folder)

    def quv(self, *args, stdin=None, env=None):
        return run(["quv", *args], cwd=self.folder, stdin=stdin, env=env)

    def tool(self, *args, stdin=None):
        return run(list(args), cwd=self.folder, stdin=stdin)

    def path(self, name):
        return os.path.join(os.fsencode(self.folder), name)


class DigestTest(FolderTest):
    def test_lines_equal_coreutils_byte_for_byte(self):
        # Escaped names (backslash, newline, carriage return) included.
        for algorithm, tool in (("sha-256", "sha256sum"), ("sha-1", "sha1sum"),
                                ("md5", "md5sum")):
            for flags in ([], ["--tag"], ["--binary"], ["--zero"], ["--tag", "--zero"]):
                with self.subTest(algorithm=algorithm, flags=flags):
                    ours = self.quv("-a", algorithm, *flags, *NAMES)
                    theirs = self.tool(tool, *flags, *NAMES)
                    self.assertEqual(theirs.returncode, 0)
                    self.assertEqual(ours.stderr, b"")
                    self.assertEqual(ours.returncode, 0)
                    self.assertEqual(ours.stdout, theirs.stdout)

    def test_standard_input(self):
        content = FILES[b"several-mib.bin"]
        expected = hashlib.sha256(content).hexdigest().encode() + b"  -\n"
        for args in ([], ["-"]):
            with self.subTest(args=args):
                self.assertEqual(self.quv(*args, stdin=content).stdout, expected)

    def test_crc32_equals_rhash(self):
        for name in NAMES:
            with self.subTest(name=name):
                # rhash reads a backslash in a name as a folder separator: give it the
                # bytes on standard input.
                theirs = self.tool("rhash", "--crc32", "--simple", "-", stdin=FILES[name])
                self.assertEqual(theirs.returncode, 0, theirs.stderr)
                self.assertEqual(digest_of(self.quv("-a", "crc32", name)),
                                 theirs.stdout[:8].decode().lower())

    def test_adler32_and_md5_32_equal_their_references(self):
        for name, content in FILES.items():
            with self.subTest(name=name):
                self.assertEqual(digest_of(self.quv("-a", "ADLER32", name)),
                                 "%08x" % zlib.adler32(content))
                self.assertEqual(digest_of(self.quv("-a", "Md5_32", name)),
                                 hashlib.md5(content).hexdigest()[:8])

    def test_all_prints_the_seven_as_tagged_lines(self):
        names = [b"small.txt", b"two\nlines.txt"]
        lines = self.quv("--all", *names).stdout.split(b"\n")
        self.assertEqual(lines[-1], b"")
        self.assertEqual(len(lines), 15)
        tags = [b"ADLER32", b"CRC32", b"SHA256", b"SHA1", b"MD5", b"MD5_32", b"QUV32"]
        algorithms = ["adler32", "crc32", "sha-256", "sha-1", "md5", "md5_32", "quv32"]
        for i, name in enumerate(names):
            for j, (tag, algorithm) in enumerate(zip(tags, algorithms)):
                one = self.quv("--tag", "-a", algorithm, name).stdout.rstrip(b"\n")
                self.assertEqual(lines[i * 7 + j], one)
                self.assertTrue(one.lstrip(b"\\").startswith(tag + b" ("), one)
        content = FILES[b"small.txt"]
        self.assertEqual(lines[2], b"SHA256 (small.txt) = " +
                         hashlib.sha256(content).hexdigest().encode())
        self.assertEqual(lines[1], b"CRC32 (small.txt) = " +
                         ("%08x" % zlib.crc32(content)).encode())

    def test_strings(self):
        references = {
            "adler32": lambda b: "%08x" % zlib.adler32(b),
            "crc32": lambda b: "%08x" % zlib.crc32(b),
            "sha-256": lambda b: hashlib.sha256(b).hexdigest(),
            "sha-1": lambda b: hashlib.sha1(b).hexdigest(),
            "md5": lambda b: hashlib.md5(b).hexdigest(),
            "md5_32": lambda b: hashlib.md5(b).hexdigest()[:8],
        }
        for text in (b"", b"abc", b"The quick brown fox jumps over the lazy dog",
                     b"caf\xc3\xa9", b"a\\b"):
            for algorithm, reference in references.items():
                with self.subTest(text=text, algorithm=algorithm):
                    result = self.quv("-a", algorithm, "-s", text)
                    expected = reference(text).encode() + b'  "' + text + b'"\n'
                    if b"\\" in text:
                        expected = b"\\" + expected.replace(b'"a\\b"', b'"a\\\\b"')
                    self.assertEqual(result.stdout, expected)
        both = self.quv("--tag", "-s", "abc", "-s", "", "small.txt").stdout.split(b"\n")
        self.assertEqual(both[0], b'SHA256 ("abc") = ' + hashlib.sha256(b"abc").hexdigest().encode())
        self.assertEqual(both[1], b'SHA256 ("") = ' + E.encode())
        self.assertTrue(both[2].startswith(b"SHA256 (small.txt) = "))

    def test_algorithm_names_as_users_write_them(self):
        # The names of --tag lines and the spellings without a hyphen, in any case.
        for written, name in (("sha256", "sha-256"), ("SHA256", "sha-256"), ("Sha1", "sha-1"),
                              ("SHA1", "sha-1"), ("md5-32", "md5_32"), ("MD5_32", "md5_32"),
                              ("MD5", "md5"), ("CRC32", "crc32"), ("ADLER32", "adler32"),
                              ("QUV32", "quv32")):
            with self.subTest(written=written):
                ours = self.quv("-a", written, "--tag", "small.txt")
                self.assertEqual(ours.returncode, 0, ours.stderr)
                self.assertEqual(ours.stdout, self.quv("-a", name, "--tag", "small.txt").stdout)
        self.assertEqual(self.quv("-a", "sha1", "-c", stdin=self.tool("sha1sum", *NAMES).stdout)
                         .returncode, 0)

    def test_options_after_names_and_after_double_dash(self):
        with open(self.path(b"-a"), "wb") as f:
            f.write(b"dash")
        self.assertEqual(self.quv("small.txt", "-a", "md5").stdout,
                         self.tool("md5sum", "small.txt").stdout)
        self.assertEqual(self.quv("--", "-a").stdout, self.tool("sha256sum", "--", "-a").stdout)

    def test_parallel_runs_into_one_pipe_never_tear_a_line(self):
        # `xargs -P 8 quvchecksum > pipe`: each write holds whole lines, at most PIPE_BUF
        # bytes of them, which the kernel does not mix with other writers' bytes.
        names = [b"%04d-" % i + b"n" * (40 + i * 7 % 90) + b".txt" for i in range(600)]
        for i, name in enumerate(names):
            with open(self.path(name), "wb") as f:
                f.write(b"%d\n" % i)
        sums = self.tool("md5sum", *names).stdout
        with open(self.path(b"SUMS"), "wb") as f:
            f.write(sums)
        expected = set(sums.splitlines()) | {name + b": OK" for name in names}
        # Alone, into a pipe and into a file, the lines are md5sum's.
        self.assertEqual(self.quv("-a", "md5", *names).stdout, sums)
        with tempfile.TemporaryFile(dir=self.folder) as out:
            subprocess.run([QUV, "-a", "md5", *names], cwd=self.folder, stdout=out, check=True)
            out.seek(0)
            self.assertEqual(out.read(), sums)

        read_end, write_end = os.pipe()
        fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)  # full most of the time
        runs = [subprocess.Popen([QUV, "-a", "md5", *(["-c", "SUMS"] if k % 2 else names)],
                                 cwd=self.folder, stdout=write_end) for k in range(8)]
        os.close(write_end)
        received = b""
        with os.fdopen(read_end, "rb", buffering=0) as pipe:
            while chunk := pipe.read(1000):
                received += chunk
                time.sleep(0.0005)
        for run_ in runs:
            self.assertEqual(run_.wait(timeout=60), 0)
        lines = received.split(b"\n")
        self.assertEqual(lines.pop(), b"")
        self.assertEqual(len(lines), 8 * len(names))
        self.assertEqual([line for line in lines if line not in expected], [])


class CheckTest(FolderTest):
    def write(self, name, content):
        with open(self.path(name), "wb") as f:
            f.write(content)

    def sums(self, *args):
        result = self.tool("sha256sum", *args, *NAMES)
        self.assertEqual(result.returncode, 0)
        return result.stdout

    def test_a_manifest_of_mixed_algorithms_is_read_once_per_file(self):
        # Files listed with other algorithms each, and one file with three lines in a row:
        # every line checked, in order, the three of one file from one read.
        contents = {b"a.txt": b"alpha\n", b"b.txt": b"bravo\n", b"c.txt": b"charlie\n"}
        for name, content in contents.items():
            self.write(name, content)
        manifest = (
            b"%s  a.txt\n" % hashlib.md5(contents[b"a.txt"]).hexdigest().encode() +
            b"SHA1 (b.txt) = %s\n" % hashlib.sha1(contents[b"b.txt"]).hexdigest().encode() +
            b"SHA256 (c.txt) = %s\n" % hashlib.sha256(b"wrong").hexdigest().encode() +
            b"MD5 (c.txt) = %s\n" % hashlib.md5(contents[b"c.txt"]).hexdigest().encode() +
            b"SHA1 (c.txt) = %s\n" % hashlib.sha1(contents[b"c.txt"]).hexdigest().encode() +
            b"%s  b.txt\n" % hashlib.sha256(contents[b"b.txt"]).hexdigest().encode())
        self.write(b"MIXED", manifest)
        result = self.quv("-c", "MIXED")
        self.assertEqual(result.stdout, b"a.txt: OK\nb.txt: OK\nc.txt (SHA256): FAILED\n"
                                        b"c.txt (MD5): OK\nc.txt (SHA1): OK\nb.txt: OK\n")
        self.assertEqual(result.stderr,
                         b"quvchecksum: WARNING: 1 computed checksum did NOT match\n")
        self.assertEqual(result.returncode, 1)

    def test_reads_what_sha256sum_writes(self):
        for flags in ([], ["--tag"], ["--binary"]):
            with self.subTest(flags=flags):
                self.write(b"SUMS", self.sums(*flags))
                ours, theirs = self.quv("-c", "SUMS"), self.tool("sha256sum", "-c", "SUMS")
                self.assertEqual(theirs.returncode, 0)
                self.assertEqual(ours.returncode, 0, ours.stderr)
                self.assertEqual(ours.stdout, theirs.stdout)
                self.assertEqual(ours.stderr, b"")
                for sums in (["-"], []):  # the sum file on standard input
                    piped = self.quv("-c", *sums, stdin=self.sums(*flags))
                    self.assertEqual(piped.stdout, theirs.stdout)

    def test_sha256sum_reads_what_quvchecksum_writes(self):
        for flags in ([], ["--tag"], ["--binary"]):
            with self.subTest(flags=flags):
                self.write(b"SUMS", self.quv(*flags, *NAMES).stdout)
                theirs = self.tool("sha256sum", "--strict", "-c", "SUMS")
                self.assertEqual(theirs.returncode, 0, theirs.stderr)
                self.assertEqual(theirs.stdout.count(b": OK\n"), len(NAMES))

    def test_other_algorithms_come_from_a_the_tag_or_the_length(self):
        # Without -a, an untagged line is of the algorithm its digest's length tells, as
        # rhash reads it; eight digits fit four algorithms, which -a must choose among.
        for tool, algorithm in (("md5sum", "md5"), ("sha1sum", "sha-1"),
                                ("sha256sum", "sha-256")):
            with self.subTest(tool=tool):
                self.write(b"SUMS", self.tool(tool, *NAMES).stdout)
                theirs = self.tool(tool, "-c", "SUMS")
                for flags in ([], ["-a", algorithm]):
                    ours = self.quv(*flags, "-c", "SUMS")
                    self.assertEqual(ours.returncode, 0, ours.stderr)
                    self.assertEqual(ours.stdout, theirs.stdout)
        os.mkdir(self.path(b"photos"))
        write_files(os.path.join(self.folder, "photos"))
        self.write(b"MD5SUMS", self.quv("-r", "-a", "md5", "photos").stdout)
        checked = self.quv("-c", "MD5SUMS")
        self.assertEqual(checked.returncode, 0, checked.stderr)
        self.assertEqual(checked.stdout.count(b": OK\n"), len(NAMES))
        wrong = self.quv("-a", "sha-1", "-c", "MD5SUMS")  # read as SHA-1 lines: none fits
        self.assertEqual(wrong.returncode, 1)
        self.assertEqual(wrong.stderr,
                         b"quvchecksum: MD5SUMS: no properly formatted checksum lines found\n"
                         b"quvchecksum: MD5SUMS: lines look like MD5 digests: try -a md5\n")
        self.write(b"CRCSUMS", self.quv("-a", "crc32", *NAMES).stdout)
        self.assertEqual(self.quv("-c", "CRCSUMS").stderr,
                         b"quvchecksum: CRCSUMS: no properly formatted checksum lines found\n"
                         b"quvchecksum: CRCSUMS: lines look like 8-digit checksums: "
                         b"try -a crc32, adler32, quv32 or md5_32\n")
        self.assertEqual(self.quv("-a", "crc32", "-c", "CRCSUMS").returncode, 0)

        self.write(b"ALL", self.quv("--all", *NAMES).stdout)
        checked = self.quv("-c", "ALL")
        self.assertEqual(checked.returncode, 0, checked.stderr)
        self.assertEqual(checked.stdout.count(b": OK\n"), 7 * len(NAMES))
        self.write(b"small.txt", b"changed")
        changed = self.quv("-c", "--quiet", "ALL")
        self.assertEqual(changed.returncode, 1)
        # Seven lines of one name: each result names its algorithm.
        self.assertEqual(changed.stdout, b"".join(
            b"small.txt (%s): FAILED\n" % tag
            for tag in (b"ADLER32", b"CRC32", b"SHA256", b"SHA1", b"MD5", b"MD5_32", b"QUV32")))
        self.assertIn(b"WARNING: 7 computed checksums did NOT match", changed.stderr)

    def test_blanks_before_a_line_as_md5sum_reads_them(self):
        md5 = {name: hashlib.md5(content).hexdigest().encode() for name, content in FILES.items()}
        lines = [
            b" MD5 (small.txt) = " + md5[b"small.txt"],
            b"\tMD5 (empty) = " + md5[b"empty"],
            b" \t \\MD5 (two\\nlines.txt) = " + md5[b"two\nlines.txt"],
            b"  " + md5[b"small.txt"] + b"  small.txt",
            b"\t" + md5[b"empty"] + b" *empty",
            b"\\ MD5 (small.txt) = " + md5[b"small.txt"],  # blanks after the backslash
            b"\tMD5 (empty) = " + b"0" * 32,
        ]
        self.write(b"SUMS", b"\n".join(lines) + b"\n")
        for flags in ([], ["--strict"], ["--warn"], ["--quiet"]):
            with self.subTest(options=flags):
                ours = self.quv("-a", "md5", "-c", *flags, "SUMS")
                theirs = self.tool("md5sum", "-c", *flags, "SUMS")
                self.assertEqual(ours.stdout, theirs.stdout)
                self.assertEqual(ours.stderr, theirs.stderr.replace(b"md5sum", b"quvchecksum"))
                self.assertEqual(ours.returncode, theirs.returncode)

    def test_failures_against_sha256sum(self):
        lines = self.sums()
        lines += b"0" * 64 + b"  small.txt\n"  # a mismatch
        lines += E.encode() + b"  gone\n"  # a missing file
        lines += b"\\" + E.encode() + b"  gone\\nfor good\n"  # missing, with a newline
        lines += b"not a checksum line\n"
        lines += b"SHA256 (empty) = " + E.encode() + b"\n"
        self.write(b"SUMS", lines)
        options = [[], ["--quiet"], ["--status"], ["--warn"],
                   ["-w", "--quiet"],  # the last of --warn, --quiet, --status counts
                   ["--status", "--warn"], ["--quiet", "--status"], ["--strict"],
                   ["--ignore-missing"], ["--ignore-missing", "--status"]]
        for flags in options:
            with self.subTest(options=flags):
                ours = self.quv("-c", *flags, "SUMS")
                theirs = self.tool("sha256sum", "-c", *flags, "SUMS")
                self.assertEqual(ours.stdout, theirs.stdout)
                self.assertEqual(ours.returncode, theirs.returncode)
                self.assertNotEqual(ours.returncode, 0)
                # Every message word for word, the reasons of unreadable files included.
                self.assertEqual(ours.stderr,
                                 theirs.stderr.replace(b"sha256sum:", b"quvchecksum:"))

    def test_lines_of_another_length_name_the_algorithm_they_fit(self):
        crc = self.quv("-a", "crc32", *NAMES).stdout
        cases = [
            # (the sum file, -a, the hint)
            (self.tool("md5sum", *NAMES).stdout, ["-a", "sha-1"], b"MD5 digests: try -a md5"),
            (self.tool("sha1sum", *NAMES).stdout, ["-a", "md5"], b"SHA1 digests: try -a sha-1"),
            (self.sums(), ["-a", "sha1"], b"SHA256 digests: try -a sha-256"),
            (crc, [], b"8-digit checksums: try -a crc32, adler32, quv32 or md5_32"),
        ]
        for content, algorithm, hint in cases:
            with self.subTest(algorithm=algorithm, hint=hint):
                self.write(b"SUMS", content + b"junk\n")
                result = self.quv("-c", *algorithm, "SUMS")
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(result.stderr,
                                 b"quvchecksum: SUMS: no properly formatted checksum lines found\n"
                                 b"quvchecksum: SUMS: lines look like " + hint + b"\n")
        # Lines that fit no algorithm get the coreutils line alone.
        self.write(b"SUMS", b"0123456789  a\njunk\n")
        self.assertEqual(self.quv("-c", "SUMS").stderr,
                         b"quvchecksum: SUMS: no properly formatted checksum lines found\n")

    def test_a_line_of_absurd_length_is_one_improperly_formatted_line(self):
        # 256 MiB of NULs without a line end (a sparse file: no disk), then a good line. The
        # sum file is read line by line: the command's memory stays far below the line.
        good = self.tool("sha256sum", "small.txt").stdout
        with open(self.path(b"SUMS"), "wb") as f:
            f.truncate(256 * 2**20)
            f.seek(0, 2)
            f.write(b"\n" + good)
        status, out, err, peak = run_measured([QUV, "-c", "-w", "SUMS"], cwd=self.folder)
        self.assertEqual(status, 0, err)
        self.assertEqual(out, b"small.txt: OK\n")
        self.assertEqual(err, b"quvchecksum: SUMS: 1: improperly formatted SHA256 checksum line\n"
                              b"quvchecksum: WARNING: 1 line is improperly formatted\n")
        self.assertLess(peak, 128 * 2**20)

    def test_an_endless_sum_file_under_a_memory_limit(self):
        # /dev/zero is one line without an end: read line by line, it is never held, so a
        # limit on the address space is never reached (the command once aborted with
        # std::bad_alloc), and Ctrl-C ends the check at once.
        limit = [] if built_with_asan(QUV) else ["prlimit", "--as=%d" % (512 * 2**20)]
        process = subprocess.Popen(limit + [QUV, "-c", "/dev/zero"], cwd=self.folder,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            time.sleep(2)
            self.assertIsNone(process.poll(), process.stderr.read() if process.poll() else "")
            with open("/proc/%d/status" % process.pid) as f:
                rss = int(re.search(r"VmRSS:\s+(\d+) kB", f.read()).group(1)) * 1024
            self.assertLess(rss, 128 * 2**20)
            process.send_signal(signal.SIGINT)
            out, err = process.communicate(timeout=10)
        finally:
            process.kill()
            process.wait()
        self.assertEqual(process.returncode, 130, err)
        self.assertEqual(out, b"")
        self.assertEqual(err, b"")

    def test_exit_statuses(self):
        self.write(b"GOOD", self.sums())
        self.write(b"BAD", b"0" * 64 + b"  small.txt\n")
        self.write(b"MISSING", E.encode() + b"  gone\n")
        self.write(b"JUNK", b"junk\n\n# comment\n")
        self.write(b"MIXED", self.sums() + b"junk\n")
        os.mkdir(self.path(b"folder"))
        cases = [
            (["GOOD"], 0, b""),
            (["BAD"], 1, b"WARNING: 1 computed checksum did NOT match"),
            (["MISSING"], 1, b"WARNING: 1 listed file could not be read"),
            (["--ignore-missing", "MISSING"], 1, b"quvchecksum: MISSING: no file was verified"),
            (["--ignore-missing", "GOOD", "MISSING"], 1, b"MISSING: no file was verified"),
            (["JUNK"], 1, b"JUNK: no properly formatted checksum lines found"),
            (["--status", "JUNK"], 1, b"JUNK: no properly formatted checksum lines found"),
            (["MIXED"], 0, b"WARNING: 1 line is improperly formatted"),
            (["--strict", "MIXED"], 1, b"WARNING: 1 line is improperly formatted"),
            (["-w", "MIXED"], 0, b"quvchecksum: MIXED: %d: improperly formatted SHA256 "
                                 b"checksum line" % (len(NAMES) + 1)),
            (["GOOD", "no-such-sums"], 1, b"quvchecksum: no-such-sums: No such file"),
            (["folder"], 1, b"quvchecksum: folder: read error: Is a directory"),
            (["BAD", "JUNK"], 1, b"WARNING: 1 computed checksum did NOT match"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                result = self.quv("-c", *args)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)
                if status == 0:
                    self.assertNotIn(b"FAILED", result.stdout)


class ErrorTest(FolderTest):
    INVALID = b": No such file or directory\n"

    def test_a_file_that_fails_does_not_stop_the_others(self):
        os.mkdir(self.path(b"folder"))
        for flags, lines_per_file in (([], 1), (["--all"], 7)):
            with self.subTest(flags=flags):
                result = self.quv(*flags, "small.txt", "gone", "folder", "", "empty")
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr,
                                 b"quvchecksum: gone" + self.INVALID +
                                 b"quvchecksum: folder: Is a directory\n"
                                 b"quvchecksum: '': No such file or directory\n")
                lines = result.stdout.split(b"\n")[:-1]
                self.assertEqual(len(lines), 2 * lines_per_file)
                self.assertIn(b"small.txt", lines[0])
                self.assertIn(b"empty", lines[-1])

    def test_names_in_messages_are_quoted(self):
        for name, shown in ((b"no such", b"'no such'"), (b"no\nsuch", b"'no'$'\\n''such'"),
                            (b"\xff", b"$'\\377'")):
            with self.subTest(name=name):
                self.assertEqual(self.quv(name).stderr, b"quvchecksum: " + shown + self.INVALID)

    def test_a_read_error_leaves_standard_output_clean(self):
        # /proc/self/mem opens, but reading its first page fails: the engine's own line
        # about it must not land among the checksums.
        result = self.quv("/proc/self/mem", "small.txt")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, self.tool("sha256sum", "small.txt").stdout)
        self.assertEqual(result.stderr, b"quvchecksum: /proc/self/mem: Input/output error\n")
        debug = self.quv("/proc/self/mem", env=dict(os.environ, QUVSUM_DEBUG="1"))
        self.assertEqual(debug.stdout, b"")
        self.assertIn(b"quvchecksum: /proc/self/mem: Input/output error\n", debug.stderr)

    def test_write_error(self):
        with open("/dev/full", "wb") as full:
            result = subprocess.run([QUV, "small.txt"], cwd=self.folder, stdout=full,
                                    stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"quvchecksum: write error", result.stderr)

    def test_an_engine_folder_that_is_not_safe(self):
        runtime = os.path.join(self.folder, "runtime")
        os.mkdir(runtime, 0o700)
        os.symlink("/tmp", os.path.join(runtime, "QUVSoftware"))
        result = self.quv("small.txt", env=dict(os.environ, XDG_RUNTIME_DIR=runtime))
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"")
        self.assertRegex(result.stderr.decode(), r"^quvchecksum: .*QUVSoftware.* \(error 70\)\n$")


def mounted_tmpfs(test, options):
    """A tmpfs of its own for `test`, unmounted at its end; skips the test unless root."""
    if os.geteuid() != 0:
        test.skipTest("mounting a file system needs root")
    folder = tempfile.mkdtemp(dir=ROOT)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", folder],
                             capture_output=True)
    if mounted.returncode != 0:
        test.skipTest("cannot mount a tmpfs here: %s" % mounted.stderr.decode(errors="replace"))
    test.addCleanup(subprocess.run, ["umount", "-l", folder], capture_output=True)
    return folder


class PeerSumFileTest(FolderTest):
    """-c on sum files written by the other tools, made at test time by the tools themselves
    (a row whose tool is not installed is skipped)."""

    MD5, SHA1, SHA256 = b"MD5", b"SHA1", b"SHA256"

    def setUp(self):
        super().setUp()
        for name, content in ((b"a.txt", b"hello\n"), (b"b c.txt", b"x")):
            with open(self.path(name), "wb") as f:
                f.write(content)

    def make(self, command):
        if shutil.which(command[0]) is None:
            self.skipTest(command[0] + " is not installed")
        result = self.tool(*command)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.path(b"SUMS"), "wb") as f:
            f.write(result.stdout)
        return result.stdout

    def test_each_tool_s_file_as_written_and_after_a_change(self):
        here = os.fsencode(self.folder) + b"/"
        # (the tool's command, -a, the names of the result lines, with their algorithm
        # where a file has lines of several)
        tagged = lambda name, *tags: [b"%s (%s)" % (name, tag) for tag in tags]
        # The hashdeep family reads files on threads and writes them as they end: -j0 keeps
        # their order, which the expected lines follow.
        cases = [
            (["rhash", "a.txt", "b c.txt"], [], [b"a.txt", b"b c.txt"]),
            (["rhash", "--sfv", "a.txt", "b c.txt"], ["-a", "crc32"], [b"a.txt", b"b c.txt"]),
            (["rhash", "--bsd", "--md5", "a.txt", "b c.txt"], [], [b"a.txt", b"b c.txt"]),
            (["rhash", "--bsd", "--crc32", "--md5", "--sha1", "--sha256", "a.txt", "b c.txt"],
             [], tagged(b"a.txt", b"CRC32", self.MD5, self.SHA1, self.SHA256) +
             tagged(b"b c.txt", b"CRC32", self.MD5, self.SHA1, self.SHA256)),
            (["hashdeep", "-j0", "-l", "a.txt", "b c.txt"], [],
             tagged(b"a.txt", self.MD5, self.SHA256) + tagged(b"b c.txt", self.MD5, self.SHA256)),
            (["hashdeep", "-c", "md5,sha1,sha256,tiger,whirlpool", "a.txt"], [],
             tagged(here + b"a.txt", self.MD5, self.SHA1, self.SHA256)),
            (["hashdeep", "-l", "-c", "sha1,tiger", "a.txt"], [], [b"a.txt"]),
            (["hashdeep", "-l", "-c", "md5,sha256", "a.txt"], ["-a", "sha256"], [b"a.txt"]),
            (["md5deep", "-j0", "-l", "a.txt", "b c.txt"], ["-a", "md5"], [b"a.txt", b"b c.txt"]),
            (["sha1deep", "-j0", "-l", "a.txt", "b c.txt"], ["-a", "sha1"], [b"a.txt", b"b c.txt"]),
            (["sha256deep", "-j0", "a.txt", "b c.txt"], [], [here + b"a.txt", here + b"b c.txt"]),
        ]
        for command, algorithm, names in cases:
            with self.subTest(command=command):
                with open(self.path(b"a.txt"), "wb") as f:
                    f.write(b"hello\n")
                self.make(command)
                for changed in (False, True):
                    # The same size: only the digests tell.
                    with open(self.path(b"a.txt"), "wb") as f:
                        f.write(b"HELLO\n" if changed else b"hello\n")
                    result = self.quv("-c", *algorithm, "SUMS")
                    failed = [n for n in names if changed and b"a.txt" in n]
                    expected = b"".join(n + (b": FAILED\n" if n in failed else b": OK\n")
                                        for n in names)
                    self.assertEqual(result.stdout, expected)
                    self.assertEqual(result.returncode, 1 if failed else 0, result.stderr)
                    warning = (b"quvchecksum: WARNING: %d computed checksum%s did NOT match\n"
                               % (len(failed), b"s" if len(failed) > 1 else b""))
                    self.assertEqual(result.stderr, warning if failed else b"")
                    # Each tool reads it back the same way.
                    self.assertEqual(self.quv("-j", "1", "-c", *algorithm, "SUMS").stdout,
                                     result.stdout)

    def test_lines_of_algorithms_the_command_lacks(self):
        cases = [
            # (the tool's command, the algorithms said to be unsupported, the lines checked)
            (["sha512sum", "a.txt", "b c.txt"], [b"SHA512"], []),
            (["sha384sum", "a.txt"], [b"SHA384"], []),
            (["sha224sum", "--tag", "a.txt"], [b"SHA224"], []),
            (["b2sum", "--tag", "a.txt"], [b"BLAKE2b"], []),
            (["rhash", "--bsd", "--sha3-256", "--gost12-256", "--md5", "a.txt"],
             [b"SHA3-256", b"GOST12-256"], [b"a.txt"]),
            (["hashdeep", "-l", "-c", "tiger,whirlpool", "a.txt"], [b"TIGER"], []),
        ]
        for command, unsupported, checked in cases:
            with self.subTest(command=command):
                lines = self.make(command).count(b"\n")
                result = self.quv("-c", "SUMS")
                self.assertEqual(result.stdout, b"".join(n + b": OK\n" for n in checked))
                said = [b"quvchecksum: SUMS: %s lines are not supported\n" % a
                        for a in unsupported]
                self.assertEqual(result.stderr.count(b"are not supported"), len(said),
                                 result.stderr)  # once per algorithm, not per line
                for line in said:
                    self.assertIn(line, result.stderr)
                if checked:
                    # Counted as coreutils counts improperly formatted lines.
                    self.assertEqual(result.returncode, 0)
                    self.assertTrue(result.stderr.endswith(b"WARNING: %d lines are improperly "
                                                           b"formatted\n" % (lines - len(checked))))
                    self.assertEqual(self.quv("-c", "--strict", "SUMS").returncode, 1)
                else:
                    self.assertEqual(result.returncode, 1)
                    self.assertTrue(result.stderr.endswith(
                        b"quvchecksum: SUMS: no properly formatted checksum lines found\n"))
                self.assertEqual(self.quv("-c", "--status", "SUMS").stderr,
                                 b"" if checked else
                                 b"quvchecksum: SUMS: no properly formatted checksum lines found\n")

    def test_all_of_rhash_names_each_line_s_algorithm(self):
        content = self.make(["rhash", "-a", "--bsd", "a.txt"])
        tags = [line.split(b" ")[0] for line in content.splitlines()]
        ours = [b"CRC32", b"MD5", b"SHA1", b"SHA256"]
        result = self.quv("-c", "SUMS")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, b"".join(b"a.txt (%s): OK\n" % t for t in ours))
        others = [t for t in tags if t not in ours]
        self.assertEqual(result.stderr, b"".join(
            b"quvchecksum: SUMS: %s lines are not supported\n" % t for t in others) +
            b"quvchecksum: WARNING: %d lines are improperly formatted\n" % len(others))

    def test_a_blake3_line_is_read_as_sha256_and_fails_without_other_words(self):
        self.make(["b3sum", "a.txt"])
        result = self.quv("-c", "SUMS")
        self.assertEqual((result.returncode, result.stdout), (1, b"a.txt: FAILED\n"))
        self.assertEqual(result.stderr,
                         b"quvchecksum: WARNING: 1 computed checksum did NOT match\n")

    def test_a_hashdeep_size_that_differs_fails_the_file_unread(self):
        self.make(["hashdeep", "-j0", "-l", "a.txt", "b c.txt"])
        with open(self.path(b"a.txt"), "ab") as f:
            f.write(b"more")
        for jobs in (["-j", "1"], ["-j", "4"]):
            with self.subTest(jobs=jobs):
                result = self.quv(*jobs, "-c", "SUMS")
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, b"a.txt (MD5): FAILED\na.txt (SHA256): FAILED\n"
                                                b"b c.txt (MD5): OK\nb c.txt (SHA256): OK\n")
                self.assertEqual(result.stderr,
                                 b"quvchecksum: a.txt: 10 bytes, where the sum file lists 6\n"
                                 b"quvchecksum: WARNING: 2 computed checksums did NOT match\n")
        os.remove(self.path(b"a.txt"))
        gone = self.quv("-c", "SUMS")
        self.assertEqual(gone.stdout, b"a.txt (MD5): FAILED open or read\n"
                                      b"a.txt (SHA256): FAILED open or read\n"
                                      b"b c.txt (MD5): OK\nb c.txt (SHA256): OK\n")
        self.assertEqual(gone.stderr, b"quvchecksum: a.txt: No such file or directory\n"
                                      b"quvchecksum: WARNING: 2 listed files could not be read\n")


class CoreutilsStatusTest(unittest.TestCase):
    """The statuses, standard output and standard error of sha256sum, word for word, for bad
    usage, sum files that are wrong and files that cannot be read."""

    def setUp(self):
        # Open to nobody, who runs both commands when the test runs as root.
        self.work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.work, True)
        os.chmod(self.work, 0o755)
        os.mkdir(os.path.join(self.work, "tmp"), 0o1777)
        os.chmod(os.path.join(self.work, "tmp"), 0o1777)
        os.mkdir(os.path.join(self.work, "folder"))
        small = hashlib.sha256(b"abc\n").hexdigest().encode()
        files = {
            "small.txt": b"abc\n",
            "noperm": b"secret\n",
            "JUNK": b"junk\n\n# comment\n",
            "MIXED": small + b"  small.txt\nnot a line\n",
            "UNREADABLE": small + b"  small.txt\n" + b"".join(
                E.encode() + b"  " + name + b"\n" for name in (b"gone", b"folder", b"noperm")),
        }
        for name, content in files.items():
            with open(os.path.join(self.work, name), "wb") as f:
                f.write(content)
            os.chmod(os.path.join(self.work, name), 0o644)
        os.chmod(os.path.join(self.work, "noperm"), 0o600 if os.geteuid() == 0 else 0)

    def both(self, args):
        """Runs quvchecksum and sha256sum with `args`, as nobody when root."""
        prefix = []
        if os.geteuid() == 0:
            prefix = ["runuser", "-u", "nobody", "--", "env", "-i", "PATH=/usr/bin:/bin",
                      "HOME=/nonexistent", "TMPDIR=" + os.path.join(self.work, "tmp"),
                      "LC_ALL=C.UTF-8"]
        return [subprocess.run(prefix + [command, *args], cwd=self.work, capture_output=True,
                               timeout=300) for command in (QUV, "sha256sum")]

    def test_statuses_and_messages_equal_sha256sum(self):
        if os.geteuid() == 0 and not shutil.which("runuser"):
            self.skipTest("runuser is needed to become nobody")
        cases = [
            ["--bogus"],
            ["-x", "small.txt"],
            ["-c", "JUNK"],
            ["-c", "--status", "JUNK"],
            ["-c", "--strict", "MIXED"],
            ["-c", "MIXED"],
            ["gone"],
            ["folder", "small.txt"],
            [""],
            ["noperm"],
            ["-c", "UNREADABLE"],
            ["-c", "gone"],
        ]
        for args in cases:
            with self.subTest(args=args):
                ours, theirs = self.both(args)
                self.assertEqual(ours.returncode, theirs.returncode, ours.stderr)
                self.assertEqual(ours.stdout, theirs.stdout)
                self.assertEqual(ours.stderr,
                                 theirs.stderr.replace(b"sha256sum", b"quvchecksum"))


class EngineFailureTest(FolderTest):
    def test_an_engine_that_cannot_be_loaded_is_named_once(self):
        # Every private folder on a full file system: the copy cannot be written in any of
        # them. The command says so once, for the engine, with the folder tried last (the
        # fallback in the temporary folder) and why, and blames no file.
        full = mounted_tmpfs(self, "size=64k,mode=0700")
        env = dict(os.environ, **{name: os.path.join(full, name) for name in
                                  ("XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME", "TMPDIR")})
        with open(self.path(b"SUMS"), "wb") as f:
            f.write(self.tool("sha256sum", "small.txt").stdout)
        line = ("quvchecksum: the checksum engine could not be loaded from "
                "%s/TMPDIR/quvchecksum-%d/QUVSoftware/: error loading the dll "
                "(cannot write the engine copy: No space left on device)\n"
                % (full, os.geteuid())).encode()
        for args, stdin in ((["small.txt", "empty"], None), (["--all", "small.txt"], None),
                            (["-s", "abc"], None), (["-c", "SUMS"], None), ([], b"abc")):
            with self.subTest(args=args):
                result = self.quv(*args, stdin=stdin, env=env)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(result.stderr, line)

    def test_a_private_folder_on_a_noexec_mount_serves(self):
        # The engine runs from sealed memory, so a noexec runtime folder (a hardened
        # /run/user) still holds the copy and gives checksums.
        runtime = os.path.join(mounted_tmpfs(self, "noexec,mode=0700"), "runtime")
        result = self.quv("small.txt", env=dict(os.environ, XDG_RUNTIME_DIR=runtime))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, self.tool("sha256sum", "small.txt").stdout)
        self.assertTrue(os.path.isfile(os.path.join(runtime, "QUVSoftware", "quvsumr260.quv")))


def stdin_of(kind, content, cleanups):
    """A descriptor that gives `content` as a standard input of `kind` would."""
    def writer(write, close):
        def run():
            try:
                write(content)
            except OSError:
                pass  # the reader went away early
            finally:
                close()
        thread = threading.Thread(target=run, daemon=True)
        thread.start()
        cleanups.append(lambda: thread.join(60))

    if kind == "pipe":
        read_end, write_end = os.pipe()
        cleanups.append(lambda: os.close(read_end))
        pipe = os.fdopen(write_end, "wb")
        writer(pipe.write, pipe.close)
        return read_end
    if kind == "socket":
        ours, theirs = socket.socketpair()
        cleanups.append(theirs.close)
        writer(ours.sendall, ours.close)
        return theirs.fileno()
    if kind == "terminal":
        # Lines as a user types them, then Ctrl-D twice: one end of input for each "-".
        master, slave = os.openpty()
        cleanups.append(lambda: os.close(slave))
        cleanups.append(lambda: os.close(master))
        os.write(master, content + b"\x04\x04")
        return slave
    if kind == "/dev/null":
        fd = os.open("/dev/null", os.O_RDONLY)
        cleanups.append(lambda: os.close(fd))
        return fd
    # Regular files: from the start, part way through, and one without a name.
    skipped = b"skipped:" if kind == "file at an offset" else b""
    with tempfile.NamedTemporaryFile(dir=ROOT, delete=False) as f:
        f.write(skipped + content)
    fd = os.open(f.name, os.O_RDONLY)
    cleanups.append(lambda: os.close(fd))
    os.lseek(fd, len(skipped), os.SEEK_SET)
    if kind == "unlinked file":
        os.unlink(f.name)
    else:
        cleanups.append(lambda: os.unlink(f.name))
    return fd


class StandardInputTest(FolderTest):
    """Standard input of every kind, read once from where it stands, as sha256sum reads it."""

    KINDS = ["pipe", "socket", "terminal", "/dev/null", "file", "file at an offset",
             "unlinked file"]

    @staticmethod
    def content_of(kind):
        if kind == "/dev/null":
            return b""
        if kind == "terminal":  # lines, as a terminal in canonical mode passes them on
            return b"typed on a terminal\nand a second line\n"
        return FILES[b"several-mib.bin"]  # more than a pipe or a socket holds at once

    def through(self, kind, args):
        cleanups = []
        try:
            stdin = stdin_of(kind, self.content_of(kind), cleanups)
            command = [QUV if args[0] == "quv" else args[0]] + args[1:]
            return subprocess.run(command, cwd=self.folder, stdin=stdin, capture_output=True,
                                  timeout=120)
        finally:
            for cleanup in reversed(cleanups):
                cleanup()

    def references(self, content):
        """The seven lines of --all for `content` named "-"."""
        with open(self.path(b"same.bin"), "wb") as f:
            f.write(content)
        own = {algorithm: digest_of(self.quv("-a", algorithm, "same.bin"))
               for algorithm in ("quv32", "md5_32")}
        digests = [("ADLER32", "%08x" % zlib.adler32(content)),
                   ("CRC32", "%08x" % zlib.crc32(content)),
                   ("SHA256", hashlib.sha256(content).hexdigest()),
                   ("SHA1", hashlib.sha1(content).hexdigest()),
                   ("MD5", hashlib.md5(content).hexdigest()),
                   ("MD5_32", own["md5_32"]),
                   ("QUV32", own["quv32"])]
        return "".join("%s (-) = %s\n" % pair for pair in digests).encode()

    def test_all_reads_a_pipe_once(self):
        for content in (b"hello\n", FILES[b"several-mib.bin"]):
            with self.subTest(length=len(content)):
                result = self.quv("--all", stdin=content)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, self.references(content))

    def test_every_kind_equals_sha256sum(self):
        for kind in self.KINDS:
            # A second "-" finds what the first one left: nothing.
            for args in ([], ["-"], ["-", "-"], ["--tag", "-", "small.txt", "-"]):
                with self.subTest(kind=kind, args=args):
                    ours = self.through(kind, ["quv", *args])
                    theirs = self.through(kind, ["sha256sum", *args])
                    self.assertEqual(theirs.returncode, 0, theirs.stderr)
                    self.assertEqual(ours.stderr, b"")
                    self.assertEqual(ours.returncode, 0)
                    self.assertEqual(ours.stdout, theirs.stdout)
            with self.subTest(kind=kind, args="--all"):
                content = self.content_of(kind)
                self.assertEqual(self.through(kind, ["quv", "--all"]).stdout,
                                 self.references(content))

    def test_a_fifo_is_read_once(self):
        fifo = self.path(b"fifo")
        os.mkfifo(fifo)
        content = FILES[b"several-mib.bin"]

        def write():
            with open(fifo, "wb") as f:
                f.write(content)
        writer = threading.Thread(target=write, daemon=True)
        writer.start()
        result = self.quv("--all", "fifo")
        writer.join(60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, self.references(content).replace(b"(-)", b"(fifo)"))

    def test_standard_input_that_cannot_be_read(self):
        # The shell opens standard input, then runs the command: closed, write-only, a folder.
        os.mkdir(self.path(b"folder"))
        for redirection in ("<&-", "0>written", "<folder"):
            with self.subTest(redirection=redirection):
                def run_with(program):
                    return subprocess.run(["sh", "-c", 'exec "$0" - small.txt %s' % redirection,
                                           program], cwd=self.folder, capture_output=True,
                                          timeout=60)
                ours, theirs = run_with(QUV), run_with("sha256sum")
                self.assertEqual(theirs.returncode, 1)
                self.assertEqual(ours.returncode, 1)
                self.assertEqual(ours.stdout, theirs.stdout)  # small.txt's line
                self.assertEqual(ours.stderr, theirs.stderr.split(b"\n")[0]
                                 .replace(b"sha256sum:", b"quvchecksum:") + b"\n")

    def test_closed_standard_output_or_error(self):
        # Lines written to a closed standard output are a write error, not a success; with
        # standard error closed, the files opened take no place meant for messages.
        for names, redirection in ((["small.txt", "several-mib.bin"], ">&-"),
                                   (["-", "missing", "small.txt"], "2>&-"),
                                   (["-", "small.txt"], "<&- >&- 2>&-")):
            def run_with(program, *options):
                return subprocess.run(
                    ["sh", "-c", 'exec "$@" %s' % redirection, "sh", program, *options, *names],
                    cwd=self.folder, input=b"from a pipe", capture_output=True, timeout=60)
            theirs = run_with("sha256sum")
            for jobs in (["-j", "1"], []):
                with self.subTest(redirection=redirection, jobs=jobs):
                    ours = run_with(QUV, *jobs)
                    self.assertEqual(ours.returncode, theirs.returncode)
                    self.assertEqual(ours.stdout, theirs.stdout)
                    self.assertEqual(ours.stderr, theirs.stderr.replace(b"sha256sum:",
                                                                        b"quvchecksum:"))

    def test_a_long_pipe_needs_no_room_in_the_temporary_folder(self):
        # 200 MiB through a pipe with a temporary folder of 50 MiB: nothing of it is copied,
        # one algorithm or all of them, and memory stays small.
        tmp = mounted_tmpfs(self, "size=50m")
        env = dict(os.environ, TMPDIR=tmp)
        block = os.urandom(2**20)
        expected = {}
        for tool in ("sha256sum", "md5sum", "sha1sum"):
            digest = hashlib.new(tool[:-3])
            for _ in range(200):
                digest.update(block)
            expected[tool[:-3].upper()] = digest.hexdigest().encode()
        for args in ([], ["--all"]):
            with self.subTest(args=args):
                process = subprocess.Popen([QUV, *args, "-"], stdin=subprocess.PIPE,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                           env=env, cwd=self.folder)

                def feed():
                    try:
                        for _ in range(200):
                            process.stdin.write(block)
                        process.stdin.close()
                    except OSError:
                        pass
                feeder = threading.Thread(target=feed, daemon=True)
                feeder.start()
                out = process.stdout.read()
                err = process.stderr.read()
                _, status, usage = os.wait4(process.pid, 0)
                process.returncode = os.waitstatus_to_exitcode(status)
                feeder.join(10)
                self.assertEqual((process.returncode, err), (0, b""))
                if args:
                    lines = dict(line.split(b" (-) = ") for line in out.splitlines())
                    for tag in ("SHA256", "MD5", "SHA1"):
                        self.assertEqual(lines[tag.encode()], expected[tag])
                else:
                    self.assertEqual(out, expected["SHA256"] + b"  -\n")
                self.assertLess(usage.ru_maxrss, 64 * 1024)  # KiB
                self.assertEqual(os.listdir(tmp), [])


DIGEST_LINE = re.compile(rb"[0-9a-f]{64}  ")


def wait_until_reading(pid, seconds=60):
    """Waits until the main thread of `pid` blocks reading standard input (read on fd 0, or
    poll): the command has set up its signal handlers by then, however slowly it started."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with open("/proc/%d/syscall" % pid) as f:
                fields = f.read().split()
        except OSError:
            fields = []
        if fields[:2] == ["0", "0x0"] or fields[:1] in (["7"], ["271"]):  # read, poll, ppoll
            return
        time.sleep(0.02)
    raise AssertionError("process %d never waited for its input" % pid)


class OnATerminal:
    """The command on a terminal of its own, as a user runs it: standard output and error on
    a pty whose Ctrl-C reaches it, standard input the pty too unless `stdin` is given."""

    def __init__(self, args, cwd, stdin=None):
        self.pid, self.master = pty.fork()
        if self.pid == 0:
            try:
                os.chdir(cwd)
                if stdin is not None:
                    os.dup2(stdin, 0)
                os.execv(QUV, [QUV] + args)
            finally:
                os._exit(127)
        self.screen = b""
        self.status = None

    def read_until(self, condition, seconds=60):
        deadline = time.monotonic() + seconds
        while not condition(self.screen):
            if time.monotonic() > deadline:
                raise AssertionError("the terminal never showed it:\n%r" % self.screen[-2000:])
            if not self.read_some(0.1):
                break
        return self.screen

    def read_some(self, seconds):
        """False once the terminal has closed."""
        ready, _, _ = select.select([self.master], [], [], seconds)
        if ready:
            try:
                data = os.read(self.master, 65536)
            except OSError:  # EIO: the command has gone
                return False
            if not data:
                return False
            self.screen += data
        return True

    def type(self, keys):
        os.write(self.master, keys)

    def wait(self, seconds):
        """The exit status, after all it wrote; fails when it takes longer than `seconds`."""
        deadline = time.monotonic() + seconds
        while self.read_some(0.05):
            if time.monotonic() > deadline:
                break
        while time.monotonic() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.status = os.waitstatus_to_exitcode(status)
                return self.status
            time.sleep(0.02)
        raise AssertionError("still running after %s s:\n%r" % (seconds, self.screen[-2000:]))

    def close(self):
        if self.status is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
            except OSError:
                pass
        os.close(self.master)


def wait_until_pipe_holds(test, read, count, seconds):
    """Waits until the pipe whose read end is `read` holds `count` bytes unread."""
    deadline = time.monotonic() + seconds
    waiting = bytearray(4)
    while fcntl.ioctl(read, termios.FIONREAD, waiting) or \
            int.from_bytes(waiting, sys.byteorder) < count:
        test.assertLess(time.monotonic(), deadline, "the pipe never filled")
        time.sleep(0.01)


class InterruptTest(FolderTest):
    """Ctrl-C, SIGTERM: the command ends at once with 128 + the signal, and writes no line for
    an input that it had not finished."""

    def test_a_signal_while_a_pipe_is_read(self):
        # The writer pauses with the input unfinished; standard error is no terminal.
        cases = [([], signal.SIGINT, 130), (["--all"], signal.SIGINT, 130),
                 (["-", "small.txt"], signal.SIGTERM, 143), (["-c"], signal.SIGINT, 130),
                 (["-c", "-"], signal.SIGHUP, 129)]
        for args, stop, status in cases:
            with self.subTest(args=args, stop=stop):
                process = subprocess.Popen([QUV, *args], cwd=self.folder, stdin=subprocess.PIPE,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    process.stdin.write(E.encode() + b"  small")
                    process.stdin.flush()
                    wait_until_reading(process.pid)
                    started = time.monotonic()
                    process.send_signal(stop)
                    out, err = process.communicate(timeout=10)
                    self.assertLess(time.monotonic() - started, 3)
                finally:
                    process.kill()
                    process.wait()
                self.assertEqual(process.returncode, status, err)
                self.assertEqual(out, b"")

    def test_a_signal_while_the_output_waits_for_its_reader(self):
        # Lines for a full pipe that nobody reads: the writing waits, and a signal still ends
        # the command at once.
        names = []
        for i in range(3000):
            names.append("many-%04d" % i)
            with open(os.path.join(self.folder, names[-1]), "wb") as f:
                f.write(b"%d" % i)
        read, write = os.pipe()
        process = subprocess.Popen([QUV, *names], cwd=self.folder, stdout=write,
                                   stderr=subprocess.PIPE)
        os.close(write)
        try:
            wait_until_pipe_holds(self, read, 60000, 30)
            time.sleep(0.2)
            process.send_signal(signal.SIGTERM)
            self.assertEqual(process.wait(5), 143)
        finally:
            process.kill()
            process.communicate()
            os.close(read)

    def terminal(self, args, stdin=None):
        session = OnATerminal(args, self.folder, stdin)
        self.addCleanup(session.close)
        return session

    def test_ctrl_c_while_a_terminal_is_read(self):
        for args in ([], ["--all"], ["-c"]):
            with self.subTest(args=args):
                session = self.terminal(args)
                session.type(b"a line typed, and no end yet\n")
                session.read_until(lambda screen: b"no end yet" in screen)
                wait_until_reading(session.pid)
                started = time.monotonic()
                session.type(b"\x03")
                self.assertEqual(session.wait(5), 130, session.screen)
                self.assertLess(time.monotonic() - started, 3)
                self.assertNotRegex(session.screen, DIGEST_LINE)
                self.assertNotIn(b"(-) =", session.screen)

    def test_ctrl_c_while_a_long_pipe_is_copied(self):
        # More than 16 MiB without an end: the line of the copy shows, Ctrl-C ends it.
        read_end, write_end = os.pipe()
        stop = threading.Event()

        def feed():
            block = bytes(2**20)
            with os.fdopen(write_end, "wb") as pipe:
                try:
                    while not stop.is_set():
                        pipe.write(block)
                except OSError:
                    pass
        feeder = threading.Thread(target=feed, daemon=True)
        session = self.terminal([], stdin=read_end)
        os.close(read_end)
        feeder.start()
        try:
            session.read_until(lambda screen: re.search(rb"-  reading  [\d.]+ MiB", screen))
            session.type(b"\x03")
            self.assertEqual(session.wait(5), 130, session.screen[-500:])
        finally:
            stop.set()
            feeder.join(10)
        self.assertNotRegex(session.screen, DIGEST_LINE)
        self.assertTrue(session.screen.endswith(b"\r\x1b[K"), session.screen[-200:])

    def test_ctrl_c_cancels_a_job_which_shows_no_full_bar(self):
        with open(self.path(b"huge.bin"), "wb") as f:
            f.truncate(8 * 2**30)  # sparse
        # -j 1: the files one after the other, each with its job's bar.
        session = self.terminal(["-j", "1", "-a", "md5", "huge.bin", "small.txt"])
        session.read_until(lambda screen: re.search(rb" ([1-9]\d?)% \[", screen))
        cancelled_at = len(session.screen)
        session.type(b"\x03")
        self.assertEqual(session.wait(60), 130, session.screen[-500:])
        after = session.screen[cancelled_at:]
        self.assertNotIn(b"100%", after)
        self.assertRegex(after, rb"\d+% \[#*\.+\] .* cancel")  # the bar as it stood
        self.assertNotIn(b"small.txt", session.screen)  # the command went no further
        self.assertTrue(session.screen.endswith(b"\r\x1b[K"), session.screen[-200:])


PROBE = os.environ.get("QUV_PROBE")


class ProbeTest(unittest.TestCase):
    @unittest.skipUnless(PROBE, "QUV_PROBE is not set")
    def test_the_sample_is_a_file_of_its_own(self):
        # A link planted where the probe once wrote its sample (a name made of its process
        # number) must be neither followed nor removed.
        folder = tempfile.mkdtemp(dir=ROOT)
        precious = os.path.join(folder, "precious")
        with open(precious, "wb") as f:
            f.write(b"keep me")

        def plant():
            os.symlink(precious, os.path.join(folder, "quvsum-probe-sample-%d.bin" % os.getpid()))
        result = subprocess.run([PROBE], env=dict(os.environ, TMPDIR=folder), preexec_fn=plant,
                                capture_output=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(precious, "rb") as f:
            self.assertEqual(f.read(), b"keep me")
        left = sorted(os.listdir(folder))
        self.assertEqual(len(left), 2, left)  # the sample is gone, the link stays
        self.assertTrue(os.path.islink(os.path.join(folder, left[1])), left)
        sample = bytes((i * 31 + 7) & 0xFF for i in range(2**20 + 1))
        self.assertIn(("SHA-256  " + hashlib.sha256(sample).hexdigest()).encode(), result.stdout)


def children_of(pid):
    """The processes that the process `pid` started and that are still there."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry, "rb") as f:
                    fields = f.read().rsplit(b")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == pid:
                found.append(int(entry))
    return found


def open_files_of(pid):
    """The paths that the process `pid` holds open."""
    links = []
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            links.append(os.readlink("/proc/%d/fd/%s" % (pid, fd)))
        except OSError:
            pass
    return links


class JobsTest(FolderTest):
    """-j: threads compute the files side by side, and the command writes what -j 1 writes,
    in the same order, on standard output and standard error, with the same status."""

    def make_tree(self):
        """Many small files, a few large ones, and the cases that fail or wait: the names of
        FILES (newline, backslash, not UTF-8), a folder, a missing file, a FIFO (a thread
        writes it once per run), and an unreadable file when not root."""
        names = [n.decode("latin-1") for n in NAMES]
        for i in range(60):
            with open(os.path.join(self.folder, "small-%02d" % i), "wb") as f:
                f.write(b"%d\n" % i * (i + 1))
        for i in range(3):
            with open(os.path.join(self.folder, "large-%d" % i), "wb") as f:
                f.write(bytes([i + 1]) * (3 * 2**20 + i))
        os.mkdir(self.path(b"folder"))
        os.mkfifo(self.path(b"fifo"))
        cases = ["small-%02d" % i for i in range(30)] + ["large-0", "folder", "missing"]
        cases += names + ["large-1", "fifo"] + ["small-%02d" % i for i in range(30, 60)]
        cases += ["large-2", "missing-too"]
        if os.geteuid() != 0:
            with open(self.path(b"locked"), "wb") as f:
                f.write(b"secret\n")
            os.chmod(self.path(b"locked"), 0)
            cases.insert(5, "locked")
        return [c.encode("latin-1") for c in cases]

    def run_with_fifo(self, args, merged=False):
        def feed():
            with open(self.path(b"fifo"), "wb") as f:
                f.write(b"through the fifo\n")
        writer = threading.Thread(target=feed, daemon=True)
        writer.start()
        result = subprocess.run([QUV, *args], cwd=self.folder, capture_output=not merged,
                                stdout=subprocess.PIPE if merged else None,
                                stderr=subprocess.STDOUT if merged else None, timeout=300)
        writer.join(10)
        self.assertFalse(writer.is_alive(), "the FIFO was never read")
        return result

    def test_output_equals_one_job_on_a_tree_of_odd_names(self):
        cases = self.make_tree()
        for flags in ([], ["--all"], ["-a", "md5,sha-256"], ["--tag", "-a", "crc32"], ["-z"]):
            one = self.run_with_fifo(["-j", "1", *flags, *cases])
            self.assertEqual(one.returncode, 1)
            self.assertIn(b"quvchecksum: folder: Is a directory\n", one.stderr)
            for jobs in (["-j", "2"], ["-j", "4"], []):
                with self.subTest(flags=flags, jobs=jobs):
                    many = self.run_with_fifo([*jobs, *flags, *cases])
                    self.assertEqual(many.stdout, one.stdout)
                    self.assertEqual(many.stderr, one.stderr)
                    self.assertEqual(many.returncode, one.returncode)
        # Lines and messages interleaved as -j 1 interleaves them, on one descriptor.
        self.assertEqual(self.run_with_fifo(["-j", "3", *cases], merged=True).stdout,
                         self.run_with_fifo(["-j", "1", *cases], merged=True).stdout)

    def test_check_statuses_and_warnings_equal_one_job(self):
        cases = self.make_tree()
        listed = [c for c in cases if c not in (b"fifo", b"folder") and not c.startswith(b"miss")]
        sums = self.quv("-j", "1", *listed).stdout
        lines = sums.split(b"\n")
        lines[3] = b"0" * 64 + lines[3][64:]  # a mismatch
        lines.insert(7, b"not a checksum line")
        lines.insert(9, b"0" * 64 + b"  missing")
        lines.insert(20, b"0" * 64 + b"  folder")
        with open(self.path(b"SUMS"), "wb") as f:
            f.write(b"\n".join(lines))
        with open(self.path(b"GOOD"), "wb") as f:
            f.write(sums)
        for flags in ([], ["--quiet"], ["--status"], ["--warn"], ["--strict"],
                      ["--ignore-missing"], ["--warn", "--ignore-missing"]):
            for sum_files in (["SUMS"], ["GOOD", "SUMS", "GOOD"]):
                one = self.quv("-j", "1", "-c", *flags, *sum_files)
                for jobs in (["-j", "2"], ["-j", "5"], []):
                    with self.subTest(flags=flags, sum_files=sum_files, jobs=jobs):
                        many = self.quv(*jobs, "-c", *flags, *sum_files)
                        self.assertEqual(many.stdout, one.stdout)
                        self.assertEqual(many.stderr, one.stderr)
                        self.assertEqual(many.returncode, one.returncode)
        self.assertEqual(self.quv("-c", "GOOD").returncode, 0)

    def test_several_algorithms_equal_separate_runs(self):
        names = [b"several-mib.bin", b"small.txt", b"empty", b"two\nlines.txt"]
        order = ["adler32", "crc32", "sha-256", "sha-1", "md5", "md5_32", "quv32"]
        separate = {a: self.quv("-j", "1", "--tag", "-a", a, *names).stdout.split(b"\n")[:-1]
                    for a in order}

        def expected(algorithms):
            return b"".join(separate[a][i] + b"\n" for i in range(len(names))
                            for a in order if a in algorithms)

        for args, algorithms in ((["--all"], order),
                                 (["-a", "md5,sha-256"], ["sha-256", "md5"]),
                                 (["-a", "md5_32", "-a", "MD5", "-a", "md5"], ["md5", "md5_32"]),
                                 (["-a", "quv32,sha1", "--tag"], ["sha-1", "quv32"])):
            for jobs in (["-j", "1"], ["-j", "3"]):
                with self.subTest(args=args, jobs=jobs):
                    result = self.quv(*jobs, *args, *names)
                    self.assertEqual(result.stderr, b"")
                    self.assertEqual(result.stdout, expected(algorithms))
        # Several algorithms read a pipe once as well.
        piped = self.quv("-a", "sha-1,md5", stdin=b"abc")
        self.assertEqual(piped.stdout, ("SHA1 (-) = %s\nMD5 (-) = %s\n" % (
            hashlib.sha1(b"abc").hexdigest(), hashlib.md5(b"abc").hexdigest())).encode())

    def test_ctrl_c_with_four_jobs_on_a_terminal(self):
        for i in range(4):
            with open(self.path(b"huge-%d.bin" % i), "wb") as f:
                f.truncate(8 * 2**30)  # sparse, and MD5 is slow: the threads are busy
        names = ["small.txt", "huge-0.bin", "huge-1.bin", "empty", "huge-2.bin", "huge-3.bin"]
        session = OnATerminal(["-j", "4", "-a", "md5", *names], self.folder)
        self.addCleanup(session.close)
        # The bar of the first large file being read, named by its algorithm.
        session.read_until(lambda screen: re.search(rb"md5 huge-0\.bin +\d+% \[", screen))
        time.sleep(0.5)
        self.assertEqual(children_of(session.pid), [])
        session.type(b"\x03")
        self.assertEqual(session.wait(10), 130, session.screen[-500:])
        # The small file before the huge ones may be done; no line is cut, none comes after.
        lines = re.findall(rb"[0-9a-f]{32}  \S+", session.screen)
        self.assertLessEqual(set(lines), {hashlib.md5(b"abc\n").hexdigest().encode() +
                                          b"  small.txt"})
        self.assertTrue(session.screen.endswith(b"\r\x1b[K"), session.screen[-200:])

    def test_large_files_are_read_side_by_side_in_one_process(self):
        names = [b"huge-%d.bin" % i for i in range(3)]
        for name in names:
            with open(self.path(name), "wb") as f:
                f.truncate(8 * 2**30)
        process = subprocess.Popen([QUV, "-j", "2", "-a", "md5", *names], cwd=self.folder,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(process.kill)
        # Each file on the descriptor its batch opened, in this process alone; two jobs read
        # two of them at once, each with a thread that reads and one that digests.
        deadline = time.monotonic() + 30
        while True:
            held = [os.path.basename(link).encode() for link in open_files_of(process.pid)]
            threads = len(os.listdir("/proc/%d/task" % process.pid))
            if all(name in held for name in names) and threads >= 4:
                break
            self.assertLess(time.monotonic(), deadline, (held, threads))
            time.sleep(0.05)
        self.assertEqual(children_of(process.pid), [])
        process.kill()
        process.communicate()

    def test_lines_before_a_long_file_come_while_it_runs(self):
        with open(self.path(b"huge.bin"), "wb") as f:
            f.truncate(16 * 2**30)  # MD5 of it takes many seconds
        names = ["small.txt", "empty", "huge.bin"]
        process = subprocess.Popen([QUV, "-j", "2", "-a", "md5", *names], cwd=self.folder,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(process.kill)
        out = b""
        deadline = time.monotonic() + 10
        while out.count(b"\n") < 2 and time.monotonic() < deadline:
            if select.select([process.stdout], [], [], 0.1)[0]:
                out += os.read(process.stdout.fileno(), 4096)
        self.assertIsNone(process.poll(), "huge.bin was done already")
        self.assertEqual(out, b"%s  small.txt\n%s  empty\n" % (
            hashlib.md5(b"abc\n").hexdigest().encode(), hashlib.md5(b"").hexdigest().encode()))

    def test_a_reader_that_goes_away_ends_the_command_as_with_one_job(self):
        names = []
        for i in range(3000):  # lines of twice what a pipe holds: the command cannot be done
            names.append("many-%04d" % i)  # before the reader goes
            with open(os.path.join(self.folder, names[-1]), "wb") as f:
                f.write(b"%d" % i)
        for jobs in (["-j", "1"], ["-j", "2"], []):
            with self.subTest(jobs=jobs):
                process = subprocess.Popen([QUV, *jobs, "-a", "md5", *names], cwd=self.folder,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.assertTrue(process.stdout.readline().endswith(b"  many-0000\n"))
                process.stdout.close()  # as `| head -1` does
                self.assertEqual(process.wait(30), -signal.SIGPIPE)
                self.assertEqual(process.stderr.read(), b"")
                process.stderr.close()

    def test_bad_job_counts(self):
        for value in ("0", "-1", "x", "2x", "100000", ""):
            with self.subTest(value=value):
                result = self.quv("-j", value, "small.txt")
                self.assertEqual(result.returncode, 1)
                self.assertIn(b"invalid number of jobs", result.stderr)
        result = self.quv("-c", "-a", "md5,sha-1", "SUMS")
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"only one algorithm", result.stderr)


def bytes_read_by_children():
    """What this process's children that have ended read (rchar), with its own reads."""
    with open("/proc/self/io") as f:
        for line in f:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    raise AssertionError("no rchar in /proc/self/io")


class ReadOnceTest(FolderTest):
    """Each regular file is read once per run, whatever the algorithms, the jobs, the bar or
    the way it is named: the bytes that the command read (its reaped process's rchar) stay
    within 1.1 times the files' bytes, beyond what it reads for no file."""

    SIZE = 64 * 2**20

    def test_each_file_is_read_once(self):
        for name in (b"a.bin", b"b.bin"):
            with open(self.path(name), "wb") as f:
                f.write(os.urandom(self.SIZE))
        manifest = self.quv("--all", "a.bin", "b.bin").stdout
        with open(self.path(b"SUMS"), "wb") as f:
            f.write(manifest)
        terminal = "script -q -e -c %s /dev/null" % shlex.quote(
            "%s -j 1 --all a.bin" % shlex.quote(QUV))
        cases = (
            ("-j 2 a b", [QUV, "-j", "2", "a.bin", "b.bin"], None, 2),
            ("--all a", [QUV, "--all", "a.bin"], None, 1),
            ("--all < a", [QUV, "--all"], "a.bin", 1),
            ("-j 1 --all a on a terminal", ["sh", "-c", terminal], None, 1),
            ("-c of their manifest", [QUV, "-c", "SUMS"], None, 2),
        )
        # What the command reads whatever its files (its engine, and under a sanitizer its
        # own maps and symbols), from a run on an empty file.
        before = bytes_read_by_children()
        self.assertEqual(self.quv("--all", "empty").returncode, 0)
        own = bytes_read_by_children() - before
        for what, command, stdin, files in cases:
            with self.subTest(what):
                before = bytes_read_by_children()
                with open(self.path(stdin.encode()) if stdin else os.devnull, "rb") as given:
                    result = subprocess.run(command, cwd=self.folder, stdin=given,
                                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                            timeout=300)
                read = bytes_read_by_children() - before - own
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertLessEqual(read, 1.1 * files * self.SIZE,
                                     "%.2f x the files" % (read / (files * self.SIZE)))
                self.assertGreaterEqual(read, 0.9 * files * self.SIZE)


class UsageTest(unittest.TestCase):
    def test_bad_usage_exits_with_1(self):
        cases = [
            (["--bogus"], "unrecognized option '--bogus'"),
            (["-x"], "invalid option -- 'x'"),
            (["-a"], "option requires an argument -- 'a'"),
            (["--algorithm"], "option '--algorithm' requires an argument"),
            (["-a", "sha512"], "invalid algorithm 'sha512'; valid algorithms are: adler32, "
                               "crc32, sha-256, sha-1, md5, md5_32, quv32"),
            (["--st"], "option '--st' is ambiguous"),
            (["--all=yes"], "option '--all' doesn't allow an argument"),
            (["--quiet"], "the --quiet option is meaningful only when verifying checksums"),
            (["--ignore-missing", "x"], "the --ignore-missing option is meaningful only"),
            (["-c", "--tag"], "the --tag option is meaningless when verifying checksums"),
            (["-c", "-s", "x"], "the --string option is meaningless when verifying"),
            (["-c", "--all"], "the --all option is meaningless when verifying checksums"),
            (["-c", "-z"], "the --zero option is not supported when verifying checksums"),
            (["--all", "-a", "md5"], "the --all and --algorithm options cannot be combined"),
            (["--tag", "--text"], "--tag does not support --text mode"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = run(["quv", *args])
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, b"")
                lines = result.stderr.decode().split("\n")
                self.assertEqual(len(lines), 3, result.stderr)
                self.assertTrue(lines[0].startswith("quvchecksum: " + message), lines[0])
                self.assertEqual(lines[1], "Try 'quvchecksum --help' for more information.")

    def test_help_and_man_page_document_every_option(self):
        result = run(["quv", "--help"])
        self.assertEqual(result.returncode, 0)
        options = set(re.findall(r"--[a-z][a-z-]+", result.stdout.decode()))
        self.assertGreaterEqual(len(options), 17)
        # Whole on a terminal of 80 columns, as coreutils' help is.
        self.assertEqual([line for line in result.stdout.splitlines() if len(line) > 79], [])
        with open(os.path.join(SOURCE_DIR, "apps", "quvchecksum.1")) as f:
            manual = f.read().replace("\\-", "-")
        for option in sorted(options):
            self.assertIn(option, manual)
        for algorithm in ("adler32", "crc32", "sha-256", "sha-1", "md5", "md5_32", "quv32"):
            self.assertIn(algorithm, manual)
            self.assertIn(algorithm, result.stdout.decode())

    def test_version_names_the_control(self):
        result = run(["quv", "--version"])
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout,
                         b"quvchecksum 2.7.0\nusing the control QUV Checksum 2.7.0\n")

    def test_help_and_version_that_cannot_be_written_fail(self):
        # As md5sum's: status 1 and a message, for a full disk as for a closed output.
        for redirection, reason in ((">/dev/full", b"No space left on device"),
                                    (">&-", b"Bad file descriptor")):
            for option in ("--help", "--version"):
                with self.subTest(redirection=redirection, option=option):
                    theirs, ours = (subprocess.run(
                        ["sh", "-c", 'exec "$@" %s' % redirection, "sh", program, option],
                        capture_output=True, timeout=60) for program in ("md5sum", QUV))
                    self.assertEqual(theirs.returncode, 1)
                    self.assertEqual(ours.returncode, 1)
                    self.assertEqual(ours.stderr, b"quvchecksum: write error: " + reason + b"\n")

    def test_about_needs_a_display(self):
        result = run(["quv", "--about"])
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"--about needs a display", result.stderr)


class InstalledTest(unittest.TestCase):
    @unittest.skipUnless(BUILD_DIR, "QUV_BUILD_DIR is not set")
    def test_the_installed_command_runs_from_its_prefix(self):
        prefix = tempfile.mkdtemp(dir=ROOT)
        install = subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", prefix],
                                 capture_output=True, timeout=300)
        self.assertEqual(install.returncode, 0, install.stderr)
        command = os.path.join(prefix, "bin", "quvchecksum")
        self.assertTrue(os.path.isfile(os.path.join(prefix, "share", "man", "man1",
                                                    "quvchecksum.1.gz")))
        result = subprocess.run([command, "-s", "abc"], capture_output=True, timeout=60)
        self.assertEqual(result.stdout, hashlib.sha256(b"abc").hexdigest().encode() +
                         b'  "abc"\n', result.stderr)

    def test_a_library_in_the_working_folder_is_never_loaded(self):
        # Every library the command needs, planted in the folder it runs in, as a library
        # whose constructor says so. The dynamic loader must look only where the program
        # says (an empty search-path entry would mean the current folder).
        if not shutil.which("cc"):
            self.skipTest("no C compiler")
        folder = tempfile.mkdtemp(dir=ROOT)
        source = os.path.join(folder, "planted.c")
        with open(source, "w") as f:
            f.write('#include <unistd.h>\n'
                    '__attribute__((constructor)) static void planted(void) {\n'
                    '  write(2, "PLANTED\\n", 8); _exit(99);\n}\n')
        needed = subprocess.run(["ldd", QUV], capture_output=True, text=True).stdout
        names = re.findall(r"^\s*(lib\S+\.so\S*) =>", needed, re.MULTILINE)
        self.assertIn("libglib-2.0.so.0", names)
        for name in names:
            subprocess.run(["cc", "-shared", "-fPIC", "-o", os.path.join(folder, name), source],
                           check=True)
        with open(os.path.join(folder, "a.txt"), "wb") as f:
            f.write(b"abc")
        result = run(["quv", "a.txt"], cwd=folder)
        self.assertNotIn(b"PLANTED", result.stderr)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, hashlib.sha256(b"abc").hexdigest().encode() +
                         b"  a.txt\n")


def child_of(parent):
    """The process that `parent` started (it has one)."""
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == parent:
                return int(entry)
    raise AssertionError("process %d has no child" % parent)


# The line of a run on workers: files done of all, bytes done of all, speed.
RUN_BAR = re.compile(rb"(\d+)/(\d+) files \[([#.]+)\] +([\d.]+ \w+) +(?:([\d.]+ \w+)/s)?")
# The line of a pipe being read: its name, the bytes so far, then the speed.
READ_LINE = re.compile(rb"(\S+)  reading  ([\d.]+ \w+)()(?:  ([\d.]+ \w+)/s)?")


def bytes_of(figure, unit_of=None):
    """Bytes of "215.0 MiB", or of "0.27" in the unit of `unit_of` ("1.00 GiB")."""
    value, _, unit = figure.partition(b" ")
    if unit_of:
        unit = unit_of.partition(b" ")[2]
    units = {b"B": 1, b"KiB": 2**10, b"MiB": 2**20, b"GiB": 2**30, b"TiB": 2**40}
    return float(value) * units[unit]
BAR = re.compile(rb"(\d+)% \[([#.]+)\] +([\d.]+)/([\d.]+ \w+) +(?:([\d.]+ \w+)/s)? +"
                 rb"(\d+:\d\d|--:--) left")
# The bar of one large file: what it computes and its name, then the bytes read of its size.
FILE_BAR = re.compile(rb"(\S+ \S+) +\d+% \[[#.]+\] +([\d.]+)/([\d.]+ \w+) +"
                      rb"(?:([\d.]+ \w+)/s)?")


class TerminalTest(unittest.TestCase):
    """A real terminal: `script` records everything written to it, tmux lets the test press
    Ctrl-C. The files are sparse (1 GiB and 8 GiB) and MD5 is among the slower algorithms, so
    that a job lasts long enough to be watched."""

    SIZE = 2**30

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(dir=ROOT)
        for name, size in (("big.bin", cls.SIZE), ("huge.bin", 8 * cls.SIZE)):
            with open(os.path.join(cls.folder, name), "wb") as f:
                f.truncate(size)
        zeros = hashlib.md5()
        block = bytes(2**20)
        for _ in range(cls.SIZE // len(block)):
            zeros.update(block)
        cls.big_md5 = zeros.hexdigest()
        with open(os.path.join(cls.folder, "small.txt"), "wb") as f:
            f.write(b"abc\n")

    def in_script(self, command):
        """Runs a shell command on a terminal; returns its status and all it wrote there."""
        result = subprocess.run(["script", "-q", "-e", "-c", command, "/dev/null"],
                                cwd=self.folder, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=300)
        return result.returncode, result.stdout

    def test_the_bar_moves_and_is_cleared(self):
        status, screen = self.in_script("%s -a md5 big.bin" % shlex.quote(QUV))
        self.assertEqual(status, 0, screen)
        frames = [BAR.search(piece) for piece in screen.split(b"\r")]
        frames = [frame for frame in frames if frame]
        percents = [int(frame.group(1)) for frame in frames]
        self.assertGreaterEqual(len(set(percents)), 3, screen)
        self.assertEqual(percents, sorted(percents))
        for frame in frames:
            # Bytes done: the percentage of the size, in the size's unit.
            self.assertEqual(frame.group(4), b"1.00 GiB")
            self.assertAlmostEqual(float(frame.group(3)), int(frame.group(1)) / 100,
                                   delta=0.0051)
            bar = frame.group(2)
            self.assertAlmostEqual(bar.count(b"#") / len(bar), int(frame.group(1)) / 100,
                                   delta=1.0 / len(bar) + 0.001)
        self.assertTrue(any(frame.group(5) for frame in frames), "no speed and time left")
        # The bar is erased before the result is written.
        self.assertTrue(screen.endswith(b"\r\x1b[K" + self.big_md5.encode() +
                                        b"  big.bin\r\n"), screen[-200:])

    def test_standard_output_gets_only_the_checksums(self):
        status, screen = self.in_script("%s -j 1 -a md5 big.bin small.txt > out" %
                                        shlex.quote(QUV))
        self.assertEqual(status, 0)
        self.assertTrue(BAR.search(screen), screen)
        with open(os.path.join(self.folder, "out"), "rb") as f:
            self.assertEqual(f.read(), self.big_md5.encode() + b"  big.bin\n" +
                             hashlib.md5(b"abc\n").hexdigest().encode() + b"  small.txt\n")

    def test_no_bar_without_a_terminal_or_with_no_progress(self):
        status, screen = self.in_script("%s -a md5 --no-progress big.bin" % shlex.quote(QUV))
        self.assertEqual(status, 0)
        self.assertEqual(screen, self.big_md5.encode() + b"  big.bin\r\n")
        piped = subprocess.run([QUV, "-a", "md5", "big.bin"], cwd=self.folder, capture_output=True,
                               timeout=300)
        self.assertEqual(piped.stderr, b"")
        self.assertEqual(piped.stdout, self.big_md5.encode() + b"  big.bin\n")

    def frames_of(self, screen):
        """What the terminal showed, one redraw of the bar line at a time."""
        return [piece.replace(b"\x1b[K", b"") for piece in screen.split(b"\r")]

    def test_the_bars_bytes_rise_within_one_file(self):
        md5 = self.big_md5.encode()
        tags = (b"ADLER32", b"CRC32", b"SHA256", b"SHA1", b"MD5", b"MD5_32", b"QUV32")
        cases = (
            # One read for all seven, on one bar.
            ("-j 4 --all big.bin", FILE_BAR, b"all big.bin", 2**30,
             [b"%s (big.bin) = " % tag for tag in tags]),
            ("-j 1 -a md5,sha-1 big.bin", FILE_BAR, b"sha-1,md5 big.bin", 2**30,
             [b"%s (big.bin) = " % tag for tag in (b"SHA1", b"MD5")]),
            # A pipe: the bytes read so far, without a total.
            ("-a md5 < <(cat big.bin)", READ_LINE, b"-", None, [md5 + b"  -\r\n"]),
        )
        for command, pattern, head, total, lines in cases:
            with self.subTest(command=command):
                status, screen = self.in_script("bash -c %s" % shlex.quote(
                    "%s %s" % (shlex.quote(QUV), command)))
                self.assertEqual(status, 0, screen[-500:])
                for line in lines:
                    self.assertEqual(screen.count(line), lines.count(line), screen[-1000:])
                frames = [pattern.match(frame) for frame in self.frames_of(screen)]
                frames = [frame for frame in frames if frame and frame.group(1) == head]
                self.assertTrue(frames, screen[-2000:])
                if total is not None:
                    self.assertTrue(all(bytes_of(frame.group(3)) == total for frame in frames))
                done = [bytes_of(frame.group(2), frame.group(3)) for frame in frames]
                self.assertEqual(done, sorted(done), screen[-2000:])
                within = {value for value in done if 0 < value < (total or 2**62)}
                self.assertGreaterEqual(len(within), 3, screen[-2000:])
                # The first frame comes too early for a speed; later ones have one, and none
                # is absurd (zeros of a sparse file are read at a few GiB/s).
                self.assertIsNone(frames[0].group(4), frames[0].group(0))
                speeds = [bytes_of(frame.group(4)) for frame in frames if frame.group(4)]
                self.assertTrue(speeds, screen[-2000:])
                self.assertLess(max(speeds), 64 * 2**30, speeds)
                # A bar drawn is followed by a redraw or by its clearing, never by a line.
                self.assertIsNone(re.search(rb"[^\r]\x1b\[K[^\r]", screen), screen[-2000:])

    def test_a_run_of_many_files_has_one_bar(self):
        # Files below the size of a thread of their own: one bar for the run, filled by files.
        folder = os.path.join(self.folder, "many")
        os.makedirs(folder, exist_ok=True)
        for i in range(700):
            with open(os.path.join(folder, "f%03d" % i), "wb") as f:
                f.truncate(4 * 2**20)
        status, screen = self.in_script("%s -j 1 -a md5 -r many > /dev/null" % shlex.quote(QUV))
        self.assertEqual(status, 0, screen[-500:])
        frames = [RUN_BAR.search(frame) for frame in self.frames_of(screen)]
        frames = [frame for frame in frames if frame]
        self.assertGreaterEqual(len(frames), 2, screen[-500:])
        # The files of the command's calls of the engine: 256, then the other 444.
        totals = [int(frame.group(2)) for frame in frames]
        self.assertLessEqual(set(totals), {256, 444})
        self.assertEqual(totals, sorted(totals))
        for total in set(totals):
            done = [int(frame.group(1)) for frame in frames if int(frame.group(2)) == total]
            self.assertEqual(done, sorted(done))
        for frame in frames:
            bar = frame.group(3)
            self.assertAlmostEqual(bar.count(b"#") / len(bar),
                                   int(frame.group(1)) / int(frame.group(2)),
                                   delta=1.0 / len(bar) + 0.001)
        self.assertTrue(screen.endswith(b"\r\x1b[K"), screen[-200:])

    def test_two_large_files_each_have_their_bar(self):
        # Read side by side; the bar is the first one's until it is done, then the second's.
        status, screen = self.in_script("%s -j 2 -a md5 big.bin huge.bin" % shlex.quote(QUV))
        self.assertEqual(status, 0, screen[-500:])
        labels = [frame.group(1) for frame in map(FILE_BAR.search, self.frames_of(screen))
                  if frame]
        self.assertEqual(sorted(set(labels)), [b"md5 big.bin", b"md5 huge.bin"], screen[-500:])
        self.assertEqual(labels, sorted(labels))  # big.bin's first, then huge.bin's
        self.assertEqual(screen.count(self.big_md5.encode() + b"  big.bin\r\n"), 1)

    def test_a_dumb_terminal_gets_no_escape_sequences(self):
        cases = (
            ("-j 1 -a md5 big.bin", BAR),
            ("-j 4 --all big.bin", BAR),
            ("-a md5 < <(cat big.bin)", READ_LINE),
        )
        for command, pattern in cases:
            with self.subTest(command=command):
                status, screen = self.in_script("TERM=dumb bash -c %s" % shlex.quote(
                    "%s %s" % (shlex.quote(QUV), command)))
                self.assertEqual(status, 0, screen[-500:])
                self.assertNotIn(b"\x1b", screen)
                frames = [piece for piece in screen.split(b"\r") if pattern.search(piece)]
                self.assertGreaterEqual(len(frames), 2, screen[-2000:])
                # Redrawn over itself: blanks cover what a longer frame left, and the line
                # is blank before the first checksum.
                self.assertRegex(screen, rb"\r +\r[0-9a-fA-Z]")

    def test_an_eight_column_terminal(self):
        for command in ("-j 1 -a md5 big.bin", "-j 4 --all big.bin"):
            with self.subTest(command=command):
                status, screen = self.in_script("stty cols 8; %s %s" % (shlex.quote(QUV),
                                                                        command))
                self.assertEqual(status, 0, screen[-500:])
                # Every frame fits the line with the columns kept free; the percentage
                # alone is left, and it rises.
                frames = [frame for frame in self.frames_of(screen)
                          if frame and not frame.startswith(b"\n")]
                bars = [frame for frame in frames if re.fullmatch(rb"\d{1,3}%", frame)]
                self.assertGreaterEqual(len(set(bars)), 3, screen[-2000:])
                self.assertEqual(bars, sorted(bars, key=lambda bar: int(bar[:-1])))
                for frame in frames:
                    if re.search(rb"[0-9a-f]{8}", frame):
                        continue  # a checksum line, which the terminal wraps
                    self.assertLessEqual(len(frame), 5, frames)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket, *args], capture_output=True,
                              timeout=60)

    def test_ctrl_c_and_sigterm_cancel_the_job(self):
        config = os.path.join(self.folder, "tmux.conf")
        with open(config, "w") as f:
            f.write("set -g remain-on-exit on\nset -g history-limit 100\n")
        for stop, status in (("C-c", 130), ("TERM", 143)):
            # A server of its own for each case: the one before may still be on its way out
            # when the next session would be started on it ("server exited unexpectedly").
            self.socket = os.path.join(self.folder, "tmux-socket-" + stop)
            with self.subTest(stop=stop):
                # A shell runs the command as a user's shell would, and writes down its exit
                # status (tmux 3.3 does not always reap a pane's process in time to tell).
                status_file = os.path.join(self.folder, "status-" + stop)
                command = "cd %s; trap true INT; %s -j 1 -a md5 huge.bin small.txt; echo $? > %s" % (
                    shlex.quote(self.folder), shlex.quote(QUV), shlex.quote(status_file))
                started = self.tmux("-f", config, "new-session", "-d", "-s", "cancel", "-x",
                                    "120", "-y", "20", command)
                self.assertEqual(started.returncode, 0, started.stderr)
                try:
                    self.wait_for_pane(lambda screen: BAR.search(screen.encode()) and
                                       int(BAR.search(screen.encode()).group(1)) >= 1)
                    if stop == "C-c":
                        self.tmux("send-keys", "-t", "cancel", "C-c")
                    else:
                        shell = self.tmux("display", "-p", "-t", "cancel", "#{pane_pid}")
                        os.kill(child_of(int(shell.stdout)), 15)
                    self.wait_for_pane(lambda screen: os.path.exists(status_file) and
                                       os.path.getsize(status_file) > 0)
                    # The whole history: tmux may scroll the screen for its "Pane is dead".
                    screen = self.tmux("capture-pane", "-p", "-S", "-", "-t", "cancel").stdout
                    with open(status_file) as f:
                        self.assertEqual(int(f.read()), status, screen)
                    self.assertNotIn(b"small.txt", screen)  # the command went no further
                    # No bar is left behind, not even one that the echo of ^C wrapped.
                    self.assertNotIn(b"%", screen)
                    self.assertNotIn(b"^C", screen)
                finally:
                    self.tmux("kill-server")

    def wait_for_pane(self, condition, seconds=120):
        deadline = time.monotonic() + seconds
        screen = ""
        while time.monotonic() < deadline:
            screen = self.tmux("capture-pane", "-p", "-t", "cancel").stdout.decode(
                errors="replace")
            if condition(screen):
                return screen
            time.sleep(0.05)
        self.fail("the terminal never showed it:\n" + screen)


def names_of(zero_lines):
    """The names of --zero lines "DIGEST  NAME\0"."""
    return [line.split(b"  ", 1)[1] for line in zero_lines.split(b"\0")[:-1]]


class RecursiveTest(FolderTest):
    """-r: the regular files below folder operands, depth first in bytewise order, named as
    find names them; links to folders are not followed, FIFOs and dangling links left out; a
    folder that cannot be read is reported and the walk goes on."""

    # 'B' < 'a' < "a-b" < "a.txt": each folder's names in strcmp order, so "a/x" comes before
    # "a-b", which a sort of whole paths would put first ('-' < '/').
    ORDER = [b"B", b"a/x", b"a/y", b"a-b", b"a.txt", b"b.txt", b"caf\xe9",
             b"sp ace/back\\slash", b"sp ace/n\nl"]

    def setUp(self):
        super().setUp()
        tree = self.path(b"tree")
        for folder in (b"", b"a", b"c", b"sp ace"):
            os.makedirs(os.path.join(tree, folder), exist_ok=True)
        for name in self.ORDER:
            if name != b"a/y":
                with open(os.path.join(tree, name), "wb") as f:
                    f.write(name * 3)
        os.symlink(b"../b.txt", os.path.join(tree, b"a/y"))  # a link to a file: computed
        os.symlink(b"a", os.path.join(tree, b"link-dir"))    # to a folder: not followed
        os.symlink(b"nowhere", os.path.join(tree, b"dangling"))
        os.mkfifo(os.path.join(tree, b"fifo"))  # would wait for a writer

    def test_lines_equal_sha256sum_of_the_files_in_order(self):
        listed = [b"tree/" + name for name in self.ORDER]
        for ours, theirs in ((["-r"], []), (["--recursive", "--tag"], ["--tag"]),
                             (["-r", "--zero"], ["--zero"])):
            with self.subTest(flags=ours):
                result = self.quv(*ours, "tree")
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(result.stdout, self.tool("sha256sum", *theirs, *listed).stdout)

    def test_operands_are_named_as_find_names_them(self):
        # find -H follows a link that the user named, as -r does; -xtype f: regular files and
        # links to them.
        tree = os.path.join(self.folder, "tree")
        cases = [("tree", self.folder), ("tree/", self.folder), ("tree//", self.folder),
                 ("./tree", self.folder), (".", tree), ("a/..", tree), (tree, "/"),
                 ("tree/link-dir", self.folder)]
        for operand, cwd in cases:
            with self.subTest(operand=operand):
                ours = run(["quv", "-r", "--zero", operand], cwd=cwd)
                self.assertEqual(ours.returncode, 0, ours.stderr)
                found = run(["find", "-H", operand, "-xtype", "f", "-print0"], cwd=cwd)
                expected = found.stdout.split(b"\0")[:-1]
                self.assertTrue(expected)
                self.assertEqual(sorted(names_of(ours.stdout)), sorted(expected))

    def test_operands_keep_their_order_and_kinds(self):
        result = self.quv("-r", "--zero", "small.txt", "tree/c", "tree/a", "-", "gone",
                          stdin=b"abc\n")
        self.assertEqual(names_of(result.stdout), [b"small.txt", b"tree/a/x", b"tree/a/y", b"-"])
        self.assertEqual(result.returncode, 1)
        # An operand that is no folder is what it would be without -r.
        self.assertEqual(result.stderr, b"quvchecksum: gone" + ErrorTest.INVALID)

    def test_without_r_a_folder_is_an_error_and_with_c_r_is_refused(self):
        result = self.quv("tree", "small.txt")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, b"quvchecksum: tree: Is a directory\n")
        self.assertEqual(result.stdout, self.tool("sha256sum", "small.txt").stdout)
        refused = self.quv("-c", "-r", "sums")
        self.assertEqual(refused.returncode, 1)
        self.assertIn(b"the --recursive option is meaningless when verifying checksums",
                      refused.stderr)

    def test_a_folder_that_cannot_be_read_is_reported_and_the_walk_goes_on(self):
        # As nobody when run by root, who can read any folder.
        as_root = os.geteuid() == 0
        if as_root and not shutil.which("runuser"):
            self.skipTest("runuser is needed to become nobody")
        work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, work, True)
        os.chmod(work, 0o755)
        os.mkdir(os.path.join(work, "tmp"), 0o1777)
        os.chmod(os.path.join(work, "tmp"), 0o1777)
        top = os.path.join(work, "top")
        os.makedirs(os.path.join(top, "locked"))
        os.makedirs(os.path.join(top, "z"))
        for name in ("ok.txt", "secret.txt", "locked/inner.txt", "z/last.txt"):
            with open(os.path.join(top, name), "w") as f:
                f.write(name)
            os.chmod(os.path.join(top, name), 0o644)
        os.chmod(os.path.join(top, "secret.txt"), 0o600 if as_root else 0)
        os.chmod(os.path.join(top, "locked"), 0o700 if as_root else 0)
        self.addCleanup(os.chmod, os.path.join(top, "locked"), 0o755)
        command = [QUV, "-r", "top"]
        if as_root:
            command = ["runuser", "-u", "nobody", "--", "env", "-i", "PATH=/usr/bin:/bin",
                       "HOME=/nonexistent", "TMPDIR=" + os.path.join(work, "tmp"),
                       "LC_ALL=C.UTF-8"] + command
        result = subprocess.run(command, cwd=work, capture_output=True, timeout=300)
        self.assertEqual(result.stderr,
                         b"quvchecksum: top/locked: cannot read the folder: Permission denied\n"
                         b"quvchecksum: top/secret.txt: Permission denied\n")
        self.assertEqual(result.stdout, run(["sha256sum", "top/ok.txt", "top/z/last.txt"],
                                            cwd=work).stdout)
        self.assertEqual(result.returncode, 1)

    def test_small_files_before_a_large_one_are_printed_while_it_is_read(self):
        # 2,000 small files and, in the walk's order among them, one of 64 GiB (sparse: its
        # MD5 takes minutes): the lines up to it come while it is read, in order.
        tree = self.path(b"wide")
        os.mkdir(tree)
        for i in range(2000):
            with open(os.path.join(tree, b"f%04d" % i), "wb") as f:
                f.write(b"%d\n" % i)
        with open(os.path.join(tree, b"f1000-huge"), "wb") as f:
            f.truncate(64 * 2**30)
        process = subprocess.Popen([QUV, "-a", "md5", "-r", "wide"], cwd=self.folder,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(process.kill)
        out = b""
        deadline = time.monotonic() + 30
        while out.count(b"\n") < 1001 and time.monotonic() < deadline:
            if select.select([process.stdout], [], [], 0.1)[0]:
                out += os.read(process.stdout.fileno(), 65536)
        time.sleep(0.3)
        if select.select([process.stdout], [], [], 0)[0]:
            out += os.read(process.stdout.fileno(), 65536)
        self.assertIsNone(process.poll(), "the large file was done already")
        self.assertEqual(out, b"".join(b"%s  wide/f%04d\n" % (
            hashlib.md5(b"%d\n" % i).hexdigest().encode(), i) for i in range(1001)))
        process.kill()
        process.communicate()

    def chain(self, depth, files):
        """deep/d/d/.../d, `depth` folders below deep, made relative to descriptors (the names
        soon outgrow PATH_MAX); `files` maps a level (0 is deep) to its files and contents.
        Removed by rm, which walks without recursion too."""
        tree = self.path(b"deep")
        self.addCleanup(subprocess.run, ["rm", "-rf", tree])
        os.mkdir(tree)
        fd = os.open(tree, os.O_RDONLY | os.O_DIRECTORY)
        try:
            for level in range(depth + 1):
                for name, content in files.get(level, {}).items():
                    with open(os.open(name, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd),
                              "wb") as f:
                        f.write(content)
                if level < depth:
                    os.mkdir(b"d", dir_fd=fd)
                    below = os.open(b"d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
                    os.close(fd)
                    fd = below
        finally:
            os.close(fd)

    @staticmethod
    def line(name, content):
        return hashlib.sha256(content).hexdigest().encode() + b"  " + name + b"\n"

    def test_a_tree_deeper_than_the_stack_and_the_descriptors(self):
        # 20,000 levels under a 1 MiB stack and 64 descriptors, in 64 MiB: each level holds
        # its remaining names, not a frame, a listing buffer or a descriptor. Files come on
        # the way down ("a", before "d") and on the way back up ("z", after it), where the
        # ancestors' descriptors were closed long before.
        depth = 20000
        files = {level: {b"a": b"a%d" % level, b"z": b"z%d" % level} for level in (0, 1, 2000)}
        files[depth] = {b"bottom": b"bottom"}
        self.chain(depth, files)
        name = lambda level, file: b"deep/" + b"d/" * level + file
        down = [self.line(name(level, b"a"), files[level][b"a"]) for level in (0, 1, 2000)]
        up = [self.line(name(level, b"z"), files[level][b"z"]) for level in (2000, 1, 0)]
        status, out, err, peak = run_measured(
            ["sh", "-c", 'ulimit -s 1024 && ulimit -n 64 && exec "$0" -r deep', QUV],
            cwd=self.folder)
        self.assertEqual(out, b"".join(down + up))
        # The walk reaches the bottom and names it in full; that file is computed by its name,
        # which is longer than the kernel takes.
        self.assertEqual(err, b"quvchecksum: " + name(depth, b"bottom") +
                              b": File name too long\n")
        self.assertEqual(status, 1)
        self.assertLessEqual(peak, 64 * 2**20)

    def test_a_folder_swapped_above_the_open_descriptors_is_reported_not_walked(self):
        # Deep in a 100-level chain, folder 3 is swapped for a new folder that holds the rest
        # of the chain and a file of its own. Its descriptor was closed on the way down, so on
        # the way back up it is opened again: the new folder is not the one walked down from.
        # It is reported; neither its file nor the old folder's "z" is walked, and the walk
        # goes on above it. With -j 1 the files are computed in batches as the walk reaches
        # them and their lines written, and standard output is a one-page pipe left unread
        # until the swap: the bottom folder holds several batches' worth of files, so the
        # command waits among them while the swap is made.
        depth, swapped = 100, 3
        files = {level: {b"z": b"z%d" % level} for level in range(depth)}
        files[depth] = {b"f%04d" % i: b"file %d" % i for i in range(1000)}
        self.chain(depth, files)
        name = lambda level, file=b"": b"deep/" + b"d/" * level + file
        read, write = os.pipe()
        fcntl.fcntl(write, fcntl.F_SETPIPE_SZ, 4096)
        with open(read, "rb") as out:
            process = subprocess.Popen([QUV, "-j", "1", "-r", "deep"], cwd=self.folder,
                                       stdout=write, stderr=subprocess.PIPE)
            os.close(write)
            try:
                wait_until_pipe_holds(self, read, 3000, 60)
                old = self.path(name(swapped).rstrip(b"/"))
                os.rename(old, self.path(b"old"))
                os.mkdir(old)
                os.rename(self.path(b"old/d"), os.path.join(old, b"d"))
                with open(os.path.join(old, b"secret"), "wb") as f:
                    f.write(b"not walked")
                lines = out.read()
            finally:
                _, err = process.communicate(timeout=300)
        expected = [self.line(name(depth, file), content)
                    for file, content in sorted(files[depth].items())]
        expected += [self.line(name(level, b"z"), files[level][b"z"])
                     for level in reversed(range(depth)) if level != swapped]
        self.assertEqual(lines, b"".join(expected))
        self.assertEqual(err, b"quvchecksum: " + name(swapped).rstrip(b"/") +
                              b": cannot read the folder: it was moved or replaced during the "
                              b"walk\n")
        self.assertEqual(process.returncode, 1)


class ChangedTest(FolderTest):
    """A file that changes while it is read gets no checksum, as tar warns: "NAME: file
    changed as we read it" and status 1; in --check its line is "FAILED changed while read".
    Files left alone, beside one that changes, are computed as always."""

    CHANGED = b": file changed as we read it\n"

    def big_file(self, name, mib=64):
        with open(self.path(name), "wb") as f:
            f.write(bytes(range(256)) * (4096 * mib))

    def keep_appending(self, name):
        """A writer that appends a byte a millisecond to `name` until the test ends; returns
        once it has begun."""
        stop = threading.Event()
        path = self.path(name)
        size = os.path.getsize(path)

        def append():
            with open(path, "ab", buffering=0) as f:
                while not stop.is_set():
                    f.write(b"+")
                    time.sleep(0.001)
        writer = threading.Thread(target=append, daemon=True)
        writer.start()
        self.addCleanup(writer.join, 10)
        self.addCleanup(stop.set)
        while os.path.getsize(path) == size:
            time.sleep(0.001)

    def test_pseudo_files_whose_size_says_zero_equal_coreutils(self):
        # /proc/kallsyms says 0 bytes and gives about 4 KiB a read; each algorithm and every
        # way of running gets all of it, and the guard, which its size and times cannot
        # inform, is not needed: the file is read once.
        path = "/proc/kallsyms"
        if not os.path.exists(path) or os.stat(path).st_size != 0:
            self.skipTest("no /proc/kallsyms of size 0")
        sha256 = self.tool("sha256sum", path).stdout
        tagged = b"".join(self.tool(tool, "--tag", path).stdout
                          for tool in ("md5sum", "sha1sum", "sha256sum"))
        for jobs in ("1", "2"):
            with self.subTest(jobs=jobs):
                result = self.quv("-j", jobs, path)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(result.stdout, sha256)
                every = self.quv("-j", jobs, "--all", path)
                self.assertEqual((every.returncode, every.stderr), (0, b""))
                ours = {line for line in every.stdout.splitlines()
                        if line.split(b" ")[0] in (b"MD5", b"SHA1", b"SHA256")}
                self.assertEqual(ours, set(tagged.splitlines()))
        with open(path, "rb") as stdin:
            piped = subprocess.run([QUV], stdin=stdin, capture_output=True, timeout=300)
        self.assertEqual(piped.stdout, sha256.replace(path.encode(), b"-"))

    def test_a_file_appended_to_while_it_is_read(self):
        self.big_file(b"growing.bin")
        small = self.tool("sha256sum", "small.txt").stdout
        with open(self.path(b"sums"), "wb") as f:
            f.write(E.encode() + b"  growing.bin\n" + small)
        self.keep_appending(b"growing.bin")
        cases = [
            # args, standard input, standard output, name in the message
            (["growing.bin", "small.txt"], None, small, b"growing.bin"),
            (["--all", "growing.bin"], None, b"", b"growing.bin"),  # none of the seven lines
            (["-a", "md5", "-"], b"growing.bin", b"", b"-"),  # standard input, a regular file
            (["-c", "sums"], None, b"growing.bin: FAILED changed while read\nsmall.txt: OK\n",
             b"growing.bin"),
        ]
        for args, stdin, stdout, shown in cases:
            with self.subTest(args=args):
                with open(self.path(stdin) if stdin else os.devnull, "rb") as source:
                    result = subprocess.run([QUV, *args], cwd=self.folder, stdin=source,
                                            capture_output=True, timeout=300)
                self.assertEqual(result.stdout, stdout)
                self.assertTrue(result.stderr.startswith(b"quvchecksum: " + shown + self.CHANGED),
                                result.stderr)
                if args[0] == "-c":
                    self.assertIn(b"WARNING: 1 listed file could not be read", result.stderr)
                else:
                    self.assertEqual(result.stderr, b"quvchecksum: " + shown + self.CHANGED)
                self.assertEqual(result.returncode, 1)

    def test_files_left_alone_beside_one_that_changes(self):
        self.big_file(b"still.bin")
        # As large as still.bin, so that every way of running reads it for tens of
        # milliseconds, and the writer's byte a millisecond always lands within the read. A
        # file read in a moment may rightly be read whole between two of its bytes.
        self.big_file(b"other.bin")
        self.keep_appending(b"other.bin")
        expected = self.tool("sha256sum", "still.bin", "several-mib.bin", "small.txt").stdout
        with open(self.path(b"sums"), "wb") as f:
            f.write(expected)
        for args, stdout in ((["still.bin", "several-mib.bin", "small.txt"], expected),
                             (["-c", "sums"], b"still.bin: OK\nseveral-mib.bin: OK\n"
                                              b"small.txt: OK\n")):
            with self.subTest(args=args):
                result = self.quv(*args)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(result.stdout, stdout)
        with open(self.path(b"still.bin"), "rb") as source:
            piped = subprocess.run([QUV, "--all", "-"], cwd=self.folder, stdin=source,
                                   capture_output=True, timeout=300)
        self.assertEqual((piped.returncode, piped.stderr), (0, b""))
        self.assertEqual(len(piped.stdout.split(b"\n")), 8)
        # A large file of several algorithms, read once for all of them (no bar) or by a
        # worker each: the lines of one job.
        one = self.quv("-j", "1", "--all", "still.bin", "other.bin", "small.txt")
        self.assertEqual(one.stderr, b"quvchecksum: other.bin" + self.CHANGED)
        for jobs in (["-j", "2"], ["-j", "3"]):
            with self.subTest(jobs=jobs):
                many = self.quv(*jobs, "--all", "still.bin", "other.bin", "small.txt")
                self.assertEqual((many.returncode, many.stdout, many.stderr),
                                 (one.returncode, one.stdout, one.stderr))

    def test_each_kind_of_change_during_a_job_on_a_terminal(self):
        # Deterministic: the change comes while the bar shows that the job is under way. A
        # sparse 1 GiB file under MD5 lasts a second or more.
        path = self.path(b"huge.bin")

        def append():
            with open(path, "ab") as f:
                f.write(b"+")
        changes = [("appended to", append), ("truncated", lambda: os.truncate(path, 2**20)),
                   ("touched", lambda: os.utime(path)),
                   ("its mode changed", lambda: os.chmod(path, 0o600))]
        small = hashlib.md5(b"abc\n").hexdigest().encode() + b"  small.txt"
        for what, change in changes:
            with self.subTest(change=what):
                with open(path, "wb") as f:
                    f.truncate(2**30)
                os.chmod(path, 0o644)
                # -j 1: the file as a job of its own, with its bar.
                session = OnATerminal(["-j", "1", "-a", "md5", "huge.bin", "small.txt"],
                                      self.folder)
                self.addCleanup(session.close)
                under_way = re.compile(rb" ([1-9]\d?)% \[")
                self.assertRegex(session.read_until(under_way.search), under_way)
                change()
                self.assertEqual(session.wait(300), 1, session.screen[-500:])
                self.assertIn(b"quvchecksum: huge.bin: file changed as we read it\r\n",
                              session.screen)
                self.assertNotRegex(session.screen, rb"[0-9a-f]{32}  huge\.bin")
                self.assertIn(small, session.screen)  # the command went on


def as_nobody_under(limits):
    """A command prefix that runs as nobody with `limits` (prlimit options), in a clean
    environment whose temporary folder nobody may use; None where that cannot be had (not
    root, no runuser or prlimit)."""
    if os.geteuid() != 0 or not shutil.which("runuser") or not shutil.which("prlimit"):
        return None
    try:
        subprocess.run(["id", "nobody"], check=True, capture_output=True)
    except subprocess.CalledProcessError:
        return None
    work = tempfile.mkdtemp(prefix="quvchecksum-nobody-")
    os.chmod(work, 0o755)
    os.mkdir(os.path.join(work, "tmp"))
    os.chmod(os.path.join(work, "tmp"), 0o1777)
    # The leak checker stops the world with a thread of its own, which a process limit denies.
    sanitizer = ["ASAN_OPTIONS=detect_leaks=0"] if built_with_asan(QUV) else []
    return (["runuser", "-u", "nobody", "--", "env", "-i", "PATH=/usr/bin:/bin",
             "HOME=/nonexistent", "LC_ALL=C.UTF-8", "TMPDIR=" + os.path.join(work, "tmp"),
             *sanitizer, "prlimit", *limits, "--"], work)


class LimitsTest(FolderTest):
    """At the limits a process may meet: few descriptors, no thread or process to be had.
    Nothing is lost and nothing hangs; md5sum is the measure."""

    def test_large_files_beyond_the_free_descriptors_are_all_read(self):
        # Files read on threads of their own wait on descriptors their batch opened only as
        # far as the descriptors left allow; the others are opened again at their turn.
        names = [b"large-%02d" % i for i in range(40)]
        for i, name in enumerate(names):
            with open(self.path(name), "wb") as f:
                f.truncate(9 * 2**20 + i)  # sparse
        few = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (30, 30))
        for jobs in ("1", "2"):
            with self.subTest(jobs=jobs):
                result = subprocess.run([QUV, "-j", jobs, "-a", "md5", *names], cwd=self.folder,
                                        capture_output=True, timeout=120, preexec_fn=few)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(result.stdout, self.tool("md5sum", *names).stdout)

    def fifos_with_writers(self, names):
        """FIFOs whose writers each wait for a reader, write "sent to NAME" and leave."""
        threads = []
        for name in names:
            path = self.path(name)
            os.mkfifo(path)

            def write(path=path, name=name):
                try:
                    with open(path, "wb") as f:
                        f.write(b"sent to " + name)
                except OSError:
                    pass
            thread = threading.Thread(target=write, daemon=True)
            thread.start()
            threads.append(thread)

        def release():  # writers still waiting for a reader, should the test fail
            for name in names:
                try:
                    os.close(os.open(self.path(name), os.O_RDONLY | os.O_NONBLOCK))
                except OSError:
                    pass
        self.addCleanup(release)
        return threads

    def test_fifos_beyond_the_free_descriptors_lose_nothing(self):
        files = [b"r%d" % i for i in range(62)]
        fifos = [b"s%d" % i for i in range(60)]
        for name in files:
            with open(self.path(name), "wb") as f:
                f.write(name)
        for jobs in ("1", "2"):
            with self.subTest(jobs=jobs):
                self.fifos_with_writers(fifos)
                time.sleep(0.2)  # the writers wait in their open
                names = sorted(files + fifos)  # as the shell gives r* s*
                process = subprocess.Popen(
                    [QUV, "-j", jobs, "-a", "md5", *names], cwd=self.folder,
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (40, 40)))
                out, err = process.communicate(timeout=60)
                expected = b"".join(
                    hashlib.md5(name if name in files else b"sent to " + name).hexdigest().encode()
                    + b"  " + name + b"\n" for name in names)
                self.assertEqual((process.returncode, err), (0, b""))
                self.assertEqual(out, expected)
                for name in fifos:
                    os.unlink(self.path(name))

    def test_without_a_thread_or_process_to_be_had(self):
        """As nobody, with one process allowed: no thread can start, nor can io_uring's
        workers. /proc files whose size says 0 are read to their end, and standard input
        is read without a thread that watches it."""
        nobody = as_nobody_under(["--nproc=1"])
        if nobody is None:
            self.skipTest("needs root, runuser, prlimit and the user nobody")
        prefix, work = nobody
        self.addCleanup(shutil.rmtree, work, True)
        proc = ["/proc/self/" + name for name in (
            "status", "stat", "statm", "maps", "environ", "cmdline", "comm", "limits", "io",
            "mounts", "mountinfo", "cgroup", "sched", "schedstat", "wchan", "personality",
            "oom_score", "loginuid")]
        for tool in (["md5sum"], [QUV, "-a", "md5"]):
            with self.subTest(tool=tool[0]):
                result = subprocess.run(prefix + tool + proc, cwd=work, capture_output=True,
                                        timeout=60)
                names = [line.split(b"  ", 1)[1] for line in result.stdout.splitlines()]
                self.assertEqual((result.returncode, names),
                                 (0, [name.encode() for name in proc]), result.stderr)
        for tool in (["md5sum"], [QUV, "-a", "md5"], [QUV, "--all"]):
            with self.subTest(tool=tool, input="-"):
                result = subprocess.run(prefix + tool + ["-"], cwd=work, input=b"hi\n",
                                        capture_output=True, timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(b"764efa883dda1e11db47671c4a3bbd9e", result.stdout)
        # Large files: no worker process for -j 2, no job's thread for the bar on a terminal.
        content = bytes(range(256)) * (80 * 2**10)  # 20 MiB
        for name in ("big1.bin", "big2.bin"):
            with open(os.path.join(work, name), "wb") as f:
                f.write(content)
            os.chmod(os.path.join(work, name), 0o644)
        line = hashlib.sha256(content).hexdigest().encode() + b"  big%d.bin\n"
        result = subprocess.run(prefix + [QUV, "-j", "2", "-a", "sha256", "big1.bin", "big2.bin"],
                                cwd=work, capture_output=True, timeout=60)
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (0, line % 1 + line % 2, b""))
        pid, master = pty.fork()
        if pid == 0:
            try:
                os.chdir(work)
                os.execvp(prefix[0], prefix + [QUV, "-j", "1", "-a", "sha256", "big1.bin"])
            finally:
                os._exit(127)
        screen = b""
        while True:
            ready, _, _ = select.select([master], [], [], 60)
            try:
                data = os.read(master, 65536) if ready else b""
            except OSError:
                data = b""
            if not data:
                break
            screen += data
        os.close(master)
        _, status = os.waitpid(pid, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0, screen)
        self.assertIn((line % 1).replace(b"\n", b"\r\n"), screen)
        self.assertNotIn(b"could not be read", screen)

    def test_a_stop_signal_ends_a_batch_within_a_round(self):
        """SIGTERM while the batch reads: 143, and only whole lines of finished files."""
        for i in range(400):
            with open(self.path(b"z%03d" % i), "wb") as f:
                f.truncate(4 * 2**20)  # holes: read as zeros, no disk space
        names = [b"z%03d" % i for i in range(400)]
        process = subprocess.Popen([QUV, "-a", "sha256", *names], cwd=self.folder,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        time.sleep(0.3)
        process.send_signal(signal.SIGTERM)
        out, err = process.communicate(timeout=30)
        self.assertEqual(process.returncode, 143, err)
        zeros = hashlib.sha256(bytes(4 * 2**20)).hexdigest().encode()
        for line in out.splitlines(keepends=True):
            self.assertRegex(line, rb"^" + zeros + rb"  z\d{3}\n$")

if __name__ == "__main__":
    unittest.main()
