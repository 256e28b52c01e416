#!/usr/bin/env python3
"""End-to-end tests: run the built tool as a user would, in temporary folders,
and compare the files it leaves, its standard output and its exit status byte
for byte.

usage: e2e_test.py [--windows] COMMAND... [UNITTEST-OPTIONS]
  e.g. e2e_test.py build/debug/app/corvalen
       e2e_test.py --windows scripts/wine-run build/windows/app/corvalen.exe
       e2e_test.py build/debug/app/corvalen -k backup -v

The arguments up to the first one that begins with "-" are the command that
runs the tool; the rest go to unittest (-k PATTERN runs only the tests whose
names hold PATTERN, -v names every test, -f stops at the first failure).
--windows says the command runs the Windows build (under Wine): its standard
output is read as the C runtime's text mode writes it, and the tests of what
only POSIX can show are skipped.

The tests are unittest test cases. Each one runs in a fresh temporary folder,
self.tmp (its real path, as the tool reports it), removed afterwards. A new
test is a test_ method of a ToolTest subclass, written with the helpers below
(run, shown, sep, report, blocks), those of testkit (write, read, leftovers,
the statuses FATAL and FAILED) and self.assert*; a table of cases runs each
case in a subTest.
"""
import os
import re
import resource
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import time
import unittest

from testcli import parse_command_line
from testkit import FAILED, FATAL, FolderTest, leftovers, read, write

WINDOWS = False
TOOL = []


if __name__ == "__main__":
    # Read before the tests below are defined: skipIf needs the platform.
    WINDOWS, TOOL, UNITTEST_ARGS = parse_command_line(sys.argv)
    if not TOOL:
        print(__doc__.strip())
        sys.exit(2)


class Run:
    def __init__(self, out, status, err=b""):
        self.out = out
        self.status = status
        self.err = err


def run(cwd, *args, preexec=None, stdout=subprocess.PIPE):
    p = subprocess.run(TOOL + list(args), cwd=cwd, stdin=subprocess.DEVNULL,
                       stdout=stdout, stderr=subprocess.PIPE,
                       timeout=120, preexec_fn=preexec)
    out, err = p.stdout or b"", p.stderr
    if WINDOWS:
        # The C runtime writes in text mode there.
        out = out.replace(b"\r\n", b"\n")
        err = err.replace(b"\r\n", b"\n")
    return Run(out, p.returncode, err)


def shown(path):
    """A path as the tool prints it."""
    if WINDOWS:
        return "Z:" + path.replace("/", "\\")
    return path


def sep():
    return "\\" if WINDOWS else "/"


def report(full, bak, lines):
    s = f"Processing: {full}\nBacked up:  {full}\r\nAs:         {bak}\r\n"
    if lines < 1:
        s += f"Error: Nothing found in {full} - "
    return s + f"\n{lines} lines(s) processed\n"


def blocks(out):
    """The per-file reports of a run, in a stable order."""
    text = out.decode("latin-1")
    parts = ["Processing: " + b for b in text.split("Processing: ")[1:]]
    return sorted(parts)


class ToolTest(FolderTest):
    """A test that runs the tool in a fresh temporary folder, self.tmp."""
    maxDiff = None
    folder_prefix = "corvalen-e2e-"

# Line handling through the whole tool: input bytes, switches, expected output
# file and line count.
LINE_CASES = [
    ("plain lines", b"a\nb\n", [], b"a\r\nb\r\n", 2),
    ("tabs become two spaces", b"a\tb\n", [], b"a  b\r\n", 1),
    ("/T=4, no tab stops", b"abc\td\n", ["/T=4"], b"abc    d\r\n", 1),
    ("/t=0 keeps tabs", b"a\tb\n", ["/t=0"], b"a\tb\r\n", 1),
    ("/T=25 clamps to 20", b"\tx\n", ["/T=25"], b" " * 20 + b"x\r\n", 1),
    ("CR LF lines", b"a\r\nb\r\n", [], b"a\r\nb\r\n", 2),
    ("stray CRs dropped", b"a\rb\r\r\n", [], b"ab\r\n", 1),
    ("empty input", b"", [], b"", 0),
    ("only CRs", b"\r\r\r", [], b"", 0),
    ("no final line feed", b"last", [], b"last\r\n", 1),
    ("three line feeds", b"\n\n\n", [], b"", 3),
    ("blank lines left out, counted", b"a\n\n\nb\n", [], b"a\r\nb\r\n", 4),
    ("/NOBLANK changes nothing", b"a\n\nb\n", ["/NOBLANK"], b"a\r\nb\r\n", 3),
    ("/TRIM: a line of blanks counted, not written", b" \t \nx\n", ["/TRIM"], b"x\r\n", 2),
    ("without /TRIM blanks are kept", b" \t \n", [], b"    \r\n", 1),
    ("/TRIM both ends", b"  a b \t\n", ["/TRIM"], b"a b\r\n", 1),
    # Large enough to be written by a helper thread while it is converted.
    ("3 MiB of lines", b"\tab c\r\n\n\t\tx\ty\n" * 200000, [], b"  ab c\r\n    x  y\r\n" * 200000,
     600000),
    ("strip: 3000 bytes cut at 1024", b"x" * 3000 + b"\n", [], b"x" * 1024 + b"\r\n", 1),
    ("/W: 3000 bytes wrapped", b"x" * 3000 + b"\n", ["/W"],
     b"x" * 1024 + b"\r\n" + b"x" * 1024 + b"\r\n" + b"x" * 952 + b"\r\n", 3),
    ("/W: exactly 1024 counts 2", b"y" * 1024 + b"\n", ["/W"], b"y" * 1024 + b"\r\n", 2),
    ("NUL ends what is written", b"ab\0cd\n\0x\n", [], b"ab\r\n", 2),
    ("0xFF ends a discarded rest", b"x" * 1030 + b"\xffnext\n", [], b"x" * 1024 + b"\r\nnext\r\n", 2),
    ("bytes kept as they are", b"\xe9t\xe9\x1a\n", [], b"\xe9t\xe9\x1a\r\n", 1),
]


class LineTest(ToolTest):
    def test_line_cases(self):
        """Each case converts a.txt in a folder of its own."""
        for number, (name, data, switches, want, lines) in enumerate(LINE_CASES):
            with self.subTest(name):
                tmp = os.path.join(self.tmp, f"case{number:02}")
                os.mkdir(tmp)
                write(os.path.join(tmp, "a.txt"), data)
                r = run(tmp, "a.txt", *switches)
                full = shown(os.path.join(tmp, "a.txt"))
                bak = shown(os.path.join(tmp, "a.bak"))
                self.assertEqual(r.out.decode("latin-1"), report(full, bak, lines), "stdout")
                self.assertEqual(r.status, 1, "status")
                self.assertEqual(read(os.path.join(tmp, "a.txt")), want, "converted file")
                self.assertEqual(read(os.path.join(tmp, "a.bak")), data, "backup")


class BatchTest(ToolTest):
    def test_batch_converts_every_match(self):
        tmp = self.tmp
        for n in ("a.txt", "b.txt"):
            write(os.path.join(tmp, n), b"x\ty\n")
        write(os.path.join(tmp, "c.dat"), b"keep\tme\n")
        write(os.path.join(tmp, "old.bak"), b"not listed\n")
        r = run(tmp, "*.txt", "/T=1")
        self.assertEqual(r.status, 2, "status")
        want = sorted(report(shown(os.path.join(tmp, n + ".txt")), shown(os.path.join(tmp, n + ".bak")), 1)
                      for n in ("a", "b"))
        self.assertEqual(blocks(r.out), want, "reports")
        for n in ("a", "b"):
            self.assertEqual(read(os.path.join(tmp, n + ".txt")), b"x y\r\n", n)
        self.assertEqual(read(os.path.join(tmp, "c.dat")), b"keep\tme\n", "unmatched file")

    def test_old_backup_replaced(self):
        tmp = self.tmp
        write(os.path.join(tmp, "a.txt"), b"new\n")
        write(os.path.join(tmp, "a.bak"), b"older backup\n")
        r = run(tmp, "a.txt")
        self.assertEqual(r.status, 1, "status")
        self.assertEqual(read(os.path.join(tmp, "a.bak")), b"new\n", "backup")

    def test_no_match(self):
        tmp = self.tmp
        r = run(tmp, "*.xyz")
        pattern = shown(os.path.join(tmp, "*.XYZ" if WINDOWS else "*.xyz"))
        self.assertEqual(r.out.decode(), f'Error: No files found matching "{pattern}"\n', "stdout")
        self.assertEqual(r.status, 1, "status")
        self.assertEqual(r.err, b"", "no reason: nothing failed")
        # A folder that is not there: the system's reason follows.
        r = run(tmp, "gone" + sep() + "*.xyz")
        self.assertEqual(r.status, 1, "status")
        folder = ("GONE" if WINDOWS else "gone") + sep()
        self.assertTrue(r.err.decode().startswith(f"corvalen: {folder}: "), r.err)

    def test_directory_only_spec_takes_every_plain_file(self):
        tmp = self.tmp
        for spec in ("sub/", "sub\\"):
            with self.subTest(spec=spec):
                sub = os.path.join(tmp, "sub")
                shutil.rmtree(sub, ignore_errors=True)
                os.mkdir(sub)
                write(os.path.join(sub, "one.txt"), b"1\n")
                write(os.path.join(sub, "noext"), b"2\n")
                r = run(tmp, spec)
                self.assertEqual(r.status, 2, spec + " status")
                self.assertEqual(read(os.path.join(sub, "noext")), b"2\r\n", spec + " file without a dot")
                self.assertEqual(read(os.path.join(sub, "noext.bak")), b"2\n", spec + " backup")

    def test_subdirectory_typed_with_either_slash(self):
        tmp = self.tmp
        sub = os.path.join(tmp, "sub")
        os.mkdir(sub)
        for spec in ("sub/*.txt", "sub\\*.txt"):
            with self.subTest(spec=spec):
                write(os.path.join(sub, "a.txt"), b"a\tb\n")
                r = run(tmp, spec)
                d = "SUB" if WINDOWS else "sub"
                self.assertEqual(r.out.decode(), report(d + sep() + "a.txt", d + sep() + "a.bak", 1), spec)
                self.assertEqual(read(os.path.join(sub, "a.txt")), b"a  b\r\n", spec)

    def test_entries_that_are_not_plain_files_are_skipped(self):
        tmp = self.tmp
        write(os.path.join(tmp, "plain.txt"), b"p\n")
        write(os.path.join(tmp, "ro.txt"), b"r\n")
        os.chmod(os.path.join(tmp, "ro.txt"), 0o444)
        write(os.path.join(tmp, ".hidden.txt"), b"h\n")
        os.mkdir(os.path.join(tmp, "dir.txt"))
        r = run(tmp, "*.txt")
        self.assertEqual(r.status, 1, "status")
        self.assertEqual(read(os.path.join(tmp, "ro.txt")), b"r\n", "read-only")
        self.assertEqual(read(os.path.join(tmp, ".hidden.txt")), b"h\n", "hidden")
        self.assertEqual(sorted(os.listdir(tmp)),
                         sorted(["plain.txt", "plain.bak", "ro.txt", ".hidden.txt", "dir.txt"]), "entries")

    @unittest.skipIf(WINDOWS, "FIFOs and symbolic links are POSIX's")
    def test_fifo_and_dangling_link_skipped(self):
        tmp = self.tmp
        os.mkfifo(os.path.join(tmp, "pipe.txt"))
        os.symlink("missing", os.path.join(tmp, "dangling.txt"))
        r = run(tmp, "*.txt")
        self.assertEqual(r.status, 1, "status")
        self.assertEqual(r.out.decode(), f'Error: No files found matching "{tmp}/*.txt"\n', "stdout")

    def test_2048_files_and_one_more(self):
        # Exactly 2048 matching files are all converted, with no message; one
        # more is a failure, after the first 2048.
        tmp = self.tmp
        for i in range(2048):
            write(os.path.join(tmp, f"f{i:04}.txt"), b"x\n")
        r = run(tmp, "*.txt")
        # The count's status: 253 or more where only 8 bits pass; Wine hands
        # on 2048 (low byte 0) as 1.
        self.assertEqual(r.status, 1 if WINDOWS else 253, "status")
        self.assertNotIn("Error", r.out.decode())
        self.assertEqual(r.out.decode().count(" lines(s) processed\n"), 2048)
        self.assertEqual(len([n for n in os.listdir(tmp) if n.endswith(".bak")]), 2048)

        write(os.path.join(tmp, "g.txt"), b"x\n")
        r = run(tmp, "*.txt")
        self.assertEqual(r.status, FAILED, "status: the files left are a failure")
        pattern = shown(os.path.join(tmp, "*.TXT" if WINDOWS else "*.txt"))
        self.assertTrue(r.out.decode().endswith(
            f'\nError: More than 2048 files match "{pattern}"; only the first 2048 were converted\n'),
            r.out[-300:])
        self.assertEqual(r.out.decode().count(" lines(s) processed\n"), 2048)

    def test_the_run_stops_at_the_first_failure(self):
        tmp = self.tmp
        for n in ("a", "b"):
            write(os.path.join(tmp, n + ".txt"), b"x\n")
            os.mkdir(os.path.join(tmp, n + ".bak"))
        r = run(tmp, "*.txt")
        self.assertEqual(r.status, FAILED, "status")
        out = r.out.decode()
        self.assertEqual(out.count("Processing: "), 1, out)
        self.assertEqual(out.count("Error: Couldn't rename "), 1, out)
        for n in ("a", "b"):
            self.assertEqual(read(os.path.join(tmp, n + ".txt")), b"x\n", n)

    def test_converted_files_are_listed_again(self):
        # A second run finds the files the first one wrote: nothing of the
        # new file (a hidden temporary file on Windows) stays hidden.
        tmp = self.tmp
        write(os.path.join(tmp, "a.txt"), b"a\tb\n")
        for attempt in (1, 2):
            with self.subTest(attempt=attempt):
                r = run(tmp, "*.txt")
                self.assertEqual(r.status, 1, r.out)
                self.assertEqual(read(os.path.join(tmp, "a.txt")), b"a  b\r\n")
                self.assertEqual(sorted(os.listdir(tmp)), ["a.bak", "a.txt"])
        self.assertEqual(read(os.path.join(tmp, "a.bak")), b"a  b\r\n", "the second backup")


class BackupTest(ToolTest):
    def test_own_backup_is_never_deleted(self):
        tmp = self.tmp
        # (".bak" alone is a hidden file on both builds, so it is never listed.)
        for name in ("x.BAK", ".bak", "y.bak"):
            write(os.path.join(tmp, name), b"precious\n")
        r = run(tmp, "*")
        self.assertEqual(r.status, 2, "status")
        for name in ("x.BAK", ".bak", "y.bak"):
            self.assertEqual(read(os.path.join(tmp, name)), b"precious\n", name)
        for name in ("x.BAK", "y.bak"):
            full = shown(os.path.join(tmp, name))
            self.assertIn(f"Processing: {full}\nError: {full} would be its own backup, skipped\n",
                          r.out.decode(), f"no skip message for {name}")

    def test_shared_backup_name_keeps_the_first_backup(self):
        # Two names whose backups are one file share it: the second file is
        # skipped and the first backup kept. Where names keep their letter
        # case, B.bak and b.bak are two files, and both are converted.
        for pair in (("A.ONE", "A.TWO"), ("B.one", "b.two")):
            with self.subTest(pair=pair):
                tmp = os.path.join(self.tmp, pair[0])
                os.mkdir(tmp)
                for n in pair:
                    write(os.path.join(tmp, n), n.encode() + b"\tdata\n")
                r = run(tmp, "*")
                self.assertEqual(r.status, 2, "status")
                converted = [n for n in pair if read(os.path.join(tmp, n)).endswith(b"\r\n")]
                if not WINDOWS and pair[0][0] != pair[1][0]:
                    self.assertEqual(converted, list(pair), "files converted")
                    for n in pair:
                        self.assertEqual(read(os.path.join(tmp, n.split(".")[0] + ".bak")),
                                         n.encode() + b"\tdata\n", "backup of " + n)
                    self.assertNotIn("Error", r.out.decode())
                    continue
                self.assertEqual(len(converted), 1, "files converted")
                first = converted[0]
                second = pair[1] if first == pair[0] else pair[0]
                bak = first.split(".")[0] + ".bak"
                self.assertEqual(read(os.path.join(tmp, bak)), first.encode() + b"\tdata\n",
                                 "backup of the first file")
                self.assertEqual(read(os.path.join(tmp, second)), second.encode() + b"\tdata\n",
                                 "second file untouched")
                full = shown(os.path.join(tmp, second))
                self.assertIn(f"Processing: {full}\nError: {full} would replace the backup "
                              f"{shown(os.path.join(tmp, bak))} made in this run, skipped\n",
                              r.out.decode())
                self.assertEqual(sorted(os.listdir(tmp)), sorted([*pair, bak]), "entries")

    def test_backup_path_held_by_a_directory(self):
        tmp = self.tmp
        write(os.path.join(tmp, "a.txt"), b"a\n")
        write(os.path.join(tmp, "b.txt"), b"b\n")
        os.mkdir(os.path.join(tmp, "a.bak"))
        r = run(tmp, "a.txt")
        full = shown(os.path.join(tmp, "a.txt"))
        bak = shown(os.path.join(tmp, "a.bak"))
        self.assertEqual(r.out.decode(), f"Processing: {full}\nError: Couldn't rename {full} as {bak}\n",
                         "stdout")
        self.assertEqual(r.status, FAILED, "status")
        self.assertEqual(read(os.path.join(tmp, "a.txt")), b"a\n", "file untouched")
        self.assertEqual(os.path.isdir(os.path.join(tmp, "a.bak")), True, "directory kept")


class LimitTest(ToolTest):
    def test_specification_too_long(self):
        # A specification of the capacity or more is refused before anything
        # is listed, never cut: a cut one would name the current folder, whose
        # a.txt must stay as it is. One character less is a specification.
        cap = 260 if WINDOWS else 4095

        def spec(length):
            # "./" steps, then a pattern of a.txt: each step names the same folder.
            name = "*.txt" if (length - 5) % 2 == 0 else "**.txt"
            return "./" * ((length - len(name)) // 2) + name

        for length in (cap, cap + 1, cap * 5):
            with self.subTest(length=length):
                write(os.path.join(self.tmp, "a.txt"), b"a\tb\n")
                s = spec(length)
                self.assertEqual(len(s), length)
                r = run(self.tmp, s)
                self.assertEqual(r.status, 1, "status")
                self.assertTrue(r.out.decode().startswith("Error: File specification too long: "),
                                r.out[:100])
                self.assertEqual(sorted(os.listdir(self.tmp)), ["a.txt"], "nothing touched")
        r = run(self.tmp, spec(cap - 1))
        self.assertNotIn("too long", r.out.decode().split("\n")[0])
        if not WINDOWS:   # there the new file's path beside it would not fit
            self.assertEqual(r.status, 1, r.out[-200:])
            self.assertEqual(read(os.path.join(self.tmp, "a.txt")), b"a  b\r\n")

    @unittest.skipIf(WINDOWS, "needs POSIX's path capacity and a directory opened by descriptor")
    def test_listed_paths_too_long_are_skipped(self):
        # A directory whose path leaves room for the pattern but not for the full
        # path of a long name, nor for the backup path of a short one.
        deep = self.tmp
        while len(deep) < 4096 - 250:
            deep = os.path.join(deep, "d" * min(200, 4096 - 250 - len(deep)))
            os.mkdir(deep)
        fd = os.open(deep, os.O_RDONLY)
        try:
            long_name = "L" * (4096 - len(deep))           # full path one over
            short_name = "s" * (4096 - len(deep) - 3)      # fits; its backup is one over
            for n in (long_name, short_name):
                f = os.open(n, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
                os.write(f, b"z\n")
                os.close(f)
            r = run(deep, "*")
            out = r.out.decode()
            self.assertEqual(r.status, 2, "status")
            self.assertEqual(out.count("Error: Path too long, skipped: "), 1, "full path message")
            self.assertEqual(out.count("Error: Backup path too long, skipped: "), 1, "backup message")
            self.assertEqual(sorted(os.listdir(fd)), sorted([long_name, short_name]), "entries untouched")
        finally:
            os.close(fd)

    def test_a_listed_path_of_exactly_the_capacity(self):
        # Folders of CJK names bring a file's path to exactly the capacity,
        # counted as the system counts it (UTF-16 units on Windows, where
        # each character here is one unit and three bytes in UTF-8; bytes on
        # POSIX): converted. One character more: skipped before anything is
        # made, with no other line than the skip.
        cap = 260 if WINDOWS else 4095

        def units(text):
            return len(text.encode("utf-16-le")) // 2 if WINDOWS else len(text.encode())

        fits, over = "f" * 21 + ".txt", "f" * 22 + ".txt"   # backup and temporary names fit too
        folder = self.tmp
        need = cap - units(shown(folder)) - units(sep() + fits)
        while need > 0:
            # A component of CJK characters (three bytes each), or the last
            # ASCII one that makes the length exact.
            cjk = min(80, (need - 1) // units("\u65e5"))
            step = "\u65e5" * cjk if need - 1 - cjk * units("\u65e5") >= 2 or cjk == 0 else ""
            if not step:
                step = "d" * (need - 1)
            elif units(sep() + step) > need:
                step = "d" * (need - 1)
            folder = os.path.join(folder, step)
            os.mkdir(folder)
            need -= units(sep() + step)
        self.assertEqual(need, 0)
        # The longer path is past what POSIX calls take whole: files are
        # made and read relative to their folder.
        fd = os.open(folder, os.O_RDONLY)
        self.addCleanup(os.close, fd)

        def put(name, data):
            f = os.open(name, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
            os.write(f, data)
            os.close(f)

        def get(name):
            f = os.open(name, os.O_RDONLY, dir_fd=fd)
            data = os.read(f, 1 << 16)
            os.close(f)
            return data

        for n in (fits, over):
            put(n, b"a\tb\n")
        # The Windows build upper-cases the specification's ASCII letters;
        # the listed names keep theirs.
        typed = shown(folder) + sep()
        printed = "".join(c.upper() if "a" <= c <= "z" else c for c in typed) if WINDOWS else typed
        full = printed + fits
        self.assertEqual(units(full), cap)
        r = run(self.tmp, typed + "*.txt")
        out = r.out.decode("utf-8")
        self.assertEqual(r.status, 2, out[-400:])
        self.assertTrue(report(full, full[:-4] + ".bak", 1) in out, "converted: " + out[-300:])
        long = printed + over
        self.assertTrue(f"Processing: {long}\nError: Path too long, skipped: {long}\n" in out,
                        "skipped: " + out[-300:])
        self.assertEqual(get(fits), b"a  b\r\n")
        self.assertEqual(get(over), b"a\tb\n")
        self.assertEqual(sorted(os.listdir(fd)), sorted([fits, over, fits[:-4] + ".bak"]))

    def test_fatal_stop_leaves_the_file_as_it_was(self):
        tmp = self.tmp
        data = b"first\n" + b"x" * (1024 + 200000) + b"\nrest\n"
        write(os.path.join(tmp, "a.txt"), data)
        r = run(tmp, "a.txt")
        full = shown(os.path.join(tmp, "a.txt"))
        bak = shown(os.path.join(tmp, "a.bak"))
        want = (f"Processing: {full}\nBacked up:  {full}\r\nAs:         {bak}\r\n"
                "Fatal loop error in d:\\incw\\fgetstrw:fgetstr()\n")
        self.assertEqual(r.out.decode(), want, "stdout")
        self.assertEqual(r.status, FATAL, "status")
        self.assertEqual(read(os.path.join(tmp, "a.txt")), data, "file as it was")
        self.assertEqual(sorted(os.listdir(tmp)), ["a.txt"], "no backup, no temporary file")

    @unittest.skipIf(WINDOWS, "the file size limit (RLIMIT_FSIZE) is POSIX's")
    def test_full_disk_rolls_back(self):
        tmp = self.tmp
        data = b"line of text\n" * 20000
        write(os.path.join(tmp, "a.txt"), data)

        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (100000, 100000))

        r = run(tmp, "a.txt", preexec=limit)
        full = os.path.join(tmp, "a.txt")
        self.assertEqual(r.status, FAILED, "status")
        self.assertTrue(r.out.decode().endswith(f"Error: Can't write {full}\n"), r.out)
        self.assertEqual(read(full), data, "file restored")
        self.assertEqual(os.path.exists(os.path.join(tmp, "a.bak")), False, "backup renamed back")


class ReportTest(ToolTest):
    """What the user reads besides the report lines."""

    @unittest.skipIf(WINDOWS, "Windows names hold no control characters")
    def test_names_with_control_bytes_are_printed_safely(self):
        # A name cannot colour or move the terminal, nor forge a report line.
        tmp = self.tmp
        name = "a\x1b[2J\x7fb\nProcessing: forged.txt"
        write(os.path.join(tmp, name), b"x\ty\n")
        r = run(tmp, "a*")
        self.assertEqual(r.status, 1, r.out)
        safe = shown(os.path.join(tmp, "a?[2J?b?Processing: forged"))
        self.assertEqual(r.out.decode(), report(safe + ".txt", safe + ".bak", 1))
        self.assertEqual(read(os.path.join(tmp, name)), b"x  y\r\n")
        self.assertEqual(read(os.path.join(tmp, name[:-4] + ".bak")), b"x\ty\n")

    def test_lines_cut_at_a_nul_are_noted(self):
        tmp = self.tmp
        write(os.path.join(tmp, "a.txt"), b"ab\0cd\nplain\n\0\n")
        write(os.path.join(tmp, "b.txt"), b"plain\n")
        r = run(tmp, "a.txt")
        self.assertEqual(r.status, 1, r.out)
        self.assertEqual(read(os.path.join(tmp, "a.txt")), b"ab\r\nplain\r\n")
        full = shown(os.path.join(tmp, "a.txt"))
        self.assertEqual(r.err.decode(), f"corvalen: {full}: 2 line(s) lost their text from a "
                                         "NUL byte on; the backup keeps it\n")
        self.assertEqual(run(tmp, "b.txt").err, b"", "no note without a NUL")

    @unittest.skipIf(WINDOWS, "/dev/full")
    def test_a_fatal_stop_with_the_report_lost(self):
        tmp = self.tmp
        data = b"x" * (1024 + 200000) + b"\n"
        write(os.path.join(tmp, "a.txt"), data)
        with open("/dev/full", "wb") as full:
            r = run(tmp, "a.txt", stdout=full)
        self.assertEqual(r.status, FATAL)
        self.assertEqual(r.err.decode(),
                         f"corvalen: {os.path.join(tmp, 'a.txt')}: a line's discarded rest "
                         "reached the limit; the file is left as it was\n"
                         "Error: the report could not be written to the standard output\n")
        self.assertEqual(read(os.path.join(tmp, "a.txt")), data)


class PlatformTest(ToolTest):
    """Where the two builds differ: what the POSIX build does where the
    platform forces it, and the first argument on both."""

    @unittest.skipIf(WINDOWS, "Windows names are not case-sensitive")
    def test_case_of_the_specification_is_kept(self):
        tmp = self.tmp
        write(os.path.join(tmp, "Upper.txt"), b"u\n")
        write(os.path.join(tmp, "upper.txt"), b"l\n")
        r = run(tmp, "U*.txt")
        self.assertEqual(r.status, 1, "status")
        self.assertEqual(read(os.path.join(tmp, "Upper.txt")), b"u\r\n", "matched")
        self.assertEqual(read(os.path.join(tmp, "upper.txt")), b"l\n", "other case untouched")

    @unittest.skipIf(WINDOWS, "only a POSIX shell expands wildcards")
    def test_shell_expanded_wildcard_is_refused(self):
        tmp = self.tmp
        for n in ("a.txt", "b.txt"):
            write(os.path.join(tmp, n), b"x\n")
        r = run(tmp, "a.txt", "b.txt", "/T=4")
        self.assertEqual(r.status, FAILED, "status")
        self.assertTrue(r.out.decode().startswith("Error: b.txt is an existing file or directory: "),
                        r.out)
        self.assertEqual(sorted(os.listdir(tmp)), ["a.txt", "b.txt"], "nothing touched")
        r = run(tmp, "*.txt", "/T=4")
        self.assertEqual(r.status, 2, "quoted pattern")

    @unittest.skipIf(WINDOWS, "permission bits and symbolic links are POSIX's")
    def test_permission_bits_kept_and_link_target_untouched(self):
        tmp = self.tmp
        write(os.path.join(tmp, "mode.txt"), b"m\n")
        os.chmod(os.path.join(tmp, "mode.txt"), 0o640)
        write(os.path.join(tmp, "target.dat"), b"t\n")
        os.symlink("target.dat", os.path.join(tmp, "link.txt"))
        r = run(tmp, "*.txt")
        self.assertEqual(r.status, 2, "status")
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(tmp, "mode.txt")).st_mode), 0o640, "mode")
        self.assertEqual(read(os.path.join(tmp, "target.dat")), b"t\n", "link target")
        self.assertEqual(os.path.islink(os.path.join(tmp, "link.txt")), False, "new regular file")
        self.assertEqual(read(os.path.join(tmp, "link.txt")), b"t\r\n", "converted through the link")
        self.assertEqual(os.readlink(os.path.join(tmp, "link.bak")), "target.dat", "the link is the backup")

    @unittest.skipIf(WINDOWS, "on Windows the first argument is also read as a switch")
    def test_absolute_specification_is_no_switch(self):
        tmp = self.tmp
        write(os.path.join(tmp, "a.txt"), b"\tx\n")
        r = run(tmp, os.path.join(tmp, "*.txt"))   # /tmp/... begins like /T
        self.assertEqual(r.status, 1, "status")
        self.assertEqual(read(os.path.join(tmp, "a.txt")), b"  x\r\n", "tab width stays 2")

    def test_first_argument_is_always_the_specification(self):
        tmp = self.tmp
        write(os.path.join(tmp, "a.txt"), b"\tx\n")
        r = run(tmp, "/T=4", "*.txt")   # "/T=4" is searched as a path
        self.assertEqual(r.status, 1, "status")
        self.assertTrue(r.out.decode().startswith("Error: No files found matching"), r.out)
        self.assertEqual(read(os.path.join(tmp, "a.txt")), b"\tx\n", "untouched")


class NameTest(ToolTest):
    """Every name a user has: separators mixed, colons, any script."""

    def test_the_folder_listed_is_the_folder_converted(self):
        # x/y is listed; x holds files of the same names that must not change.
        tmp = self.tmp
        os.makedirs(os.path.join(tmp, "x", "y"))
        write(os.path.join(tmp, "x", "y", "a.txt"), b"in\ty\n")
        write(os.path.join(tmp, "x", "a.txt"), b"in\tx\n")
        for spec in ("x\\y/*.txt", "x/y\\*.txt"):
            with self.subTest(spec=spec):
                write(os.path.join(tmp, "x", "y", "a.txt"), b"in\ty\n")
                r = run(tmp, spec)
                self.assertEqual(r.status, 1, r.out)
                d = "X" + sep() + "Y" if WINDOWS else "x/y"
                self.assertEqual(r.out.decode(), report(d + sep() + "a.txt", d + sep() + "a.bak", 1))
                self.assertEqual(read(os.path.join(tmp, "x", "y", "a.txt")), b"in  y\r\n")
                self.assertEqual(read(os.path.join(tmp, "x", "a.txt")), b"in\tx\n", "x/a.txt")
                self.assertFalse(os.path.exists(os.path.join(tmp, "x", "a.bak")))

    @unittest.skipIf(WINDOWS, "a backslash cannot be part of a Windows name")
    def test_backslashes_at_two_levels(self):
        tmp = self.tmp
        os.makedirs(os.path.join(tmp, "sub", "x"))
        write(os.path.join(tmp, "sub", "x", "b.txt"), b"b\tb\n")
        r = run(tmp, "sub\\x\\*.txt")
        self.assertEqual(r.status, 1, r.out)
        self.assertEqual(read(os.path.join(tmp, "sub", "x", "b.txt")), b"b  b\r\n")
        self.assertEqual(read(os.path.join(tmp, "sub", "x", "b.bak")), b"b\tb\n")

    @unittest.skipIf(WINDOWS, "a colon cannot be part of a Windows name")
    def test_a_colon_is_part_of_the_name(self):
        # Each backup is the name without its extension, beside the file: an
        # unrelated 30.bak stays, and 10:30 and 11:30 get backups of their own.
        cases = [
            ("*.txt", {"10:30.txt": "10:30.bak", "11:30.txt": "11:30.bak", "k:.txt": "k:.bak"}),
            ("a:b.txt", {"a:b.txt": "a:b.bak"}),
        ]
        for spec, files in cases:
            with self.subTest(spec=spec):
                tmp = os.path.join(self.tmp, str(len(files)))
                os.mkdir(tmp)
                write(os.path.join(tmp, "30.bak"), b"the user's own\n")
                for name in files:
                    write(os.path.join(tmp, name), name.encode() + b"\tx\n")
                r = run(tmp, spec)
                self.assertEqual(r.status, len(files), r.out)
                for name, bak in files.items():
                    self.assertEqual(read(os.path.join(tmp, name)), name.encode() + b"  x\r\n")
                    self.assertEqual(read(os.path.join(tmp, bak)), name.encode() + b"\tx\n")
                self.assertEqual(read(os.path.join(tmp, "30.bak")), b"the user's own\n")

    def test_names_in_any_script(self):
        tmp = self.tmp
        names = ["日本.txt", "café.txt", "🎉.txt", "plain.txt"]
        for n in names:
            write(os.path.join(tmp, n), n.encode() + b"\tline\n")
        r = run(tmp, "*.txt")
        self.assertEqual(r.status, len(names), r.out)
        want = sorted(report(shown(os.path.join(tmp, n)), shown(os.path.join(tmp, n[:-4] + ".bak")), 1)
                      for n in names)
        self.assertEqual(sorted(b.encode("latin-1").decode() for b in blocks(r.out)), want)
        for n in names:
            self.assertEqual(read(os.path.join(tmp, n)), n.encode() + b"  line\r\n", n)
            self.assertEqual(read(os.path.join(tmp, n[:-4] + ".bak")), n.encode() + b"\tline\n", n)

    @unittest.skipIf(WINDOWS, "/proc is POSIX's")
    def test_a_read_error_leaves_the_file(self):
        # /proc/self/mem looks like a regular file and fails every read.
        tmp = self.tmp
        os.symlink("/proc/self/mem", os.path.join(tmp, "mem.txt"))
        r = run(tmp, "mem.txt")
        self.assertEqual(r.status, FAILED, r.out)
        self.assertTrue(r.out.decode().endswith(f"Error: Can't read {tmp}/mem.txt\n"), r.out)
        self.assertEqual(os.readlink(os.path.join(tmp, "mem.txt")), "/proc/self/mem")
        self.assertEqual(os.listdir(tmp), ["mem.txt"])


class OverlapTest(ToolTest):
    def test_two_runs_at_once_over_the_same_files(self):
        # Each file is converted by one run at a time, the later one backing
        # up the converted file: neither run fails, no file or backup is
        # missing, nothing temporary is left. (On Windows a run that lists the
        # folder while the other replaces a file may not see that file, whose
        # name is missing for that moment; the other run converts it.)
        tmp = self.tmp
        names = [b"f%03d.txt" % i for i in range(120)]
        data = {}
        for i in range(120):
            data[i] = b"line\t%d\r\n" % i * (100 + 40 * i)
            write(os.path.join(tmp, f"f{i:03}.txt"), data[i])
        runs = [subprocess.Popen(TOOL + ["*.txt"], cwd=tmp, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                for _ in range(2)]
        converted = set()
        for p in runs:
            out, err = p.communicate(timeout=300)
            said = [l for l in out.decode(errors="replace").splitlines()
                    if l.strip() and not l.startswith(("Processing:", "Backed up:", "As:"))
                    and not l.endswith("processed")]
            seen = set(re.findall(rb"Processing: .*(f\d{3}\.txt)\r?$", out, re.M))
            self.assertEqual((said, err), ([], b""))
            self.assertEqual(p.returncode, len(seen))
            if not WINDOWS:
                self.assertEqual(sorted(seen), names, "every file listed")
            converted |= seen
        self.assertEqual(sorted(converted), names, "every file converted by one run at least")
        for i, orig in data.items():
            conv = orig.replace(b"\t", b"  ")
            self.assertEqual(read(os.path.join(tmp, f"f{i:03}.txt")), conv, i)
            self.assertIn(read(os.path.join(tmp, f"f{i:03}.bak")), (orig, conv), i)
        self.assertEqual(leftovers(tmp), [])

    @unittest.skipUnless(WINDOWS, "Windows attributes, read with Wine's attrib")
    def test_attributes_kept_through_the_replace(self):
        # The new file is made hidden; the converted file takes the
        # original's attributes. (Wine keeps no access control list and no
        # streams for a file, and its ReplaceFile moves the old file away
        # before it moves the new one in: what carries over beyond the
        # attributes cannot be shown here.)
        tmp = self.tmp
        write(os.path.join(tmp, "a.txt"), b"a\tb\n")

        def attributes(name):
            p = subprocess.run(TOOL[:-1] + ["attrib.exe", name], cwd=tmp,
                               stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=60)
            return p.stdout.decode().split("Z:")[0].strip()

        before = attributes("a.txt")
        r = run(tmp, "a.txt")
        self.assertEqual(r.status, 1)
        self.assertEqual(attributes("a.txt"), before)
        self.assertEqual(attributes("a.bak"), before)
        self.assertNotIn("H", before)


@unittest.skipUnless(WINDOWS and shutil.which("tmux"), "Ctrl+C in a Windows console under Wine, in tmux")
class CtrlCTest(ToolTest):
    def test_ctrl_c_puts_the_file_back(self):
        tmp = self.tmp
        data = b"".join(b"line\t%d\r\n" % i for i in range(8000000))
        write(os.path.join(tmp, "big.txt"), data)
        server = f"corvalen-ctrlc-{os.getpid()}"
        tmux = ["tmux", "-L", server]
        command = " ".join(shlex.quote(a) for a in TOOL + ["big.txt"])
        subprocess.run(tmux + ["new-session", "-d", "-x", "80", "-y", "24", "-c", tmp,
                               f"{command}; echo done > done.flag; sleep 60"], check=True)
        try:
            deadline = time.monotonic() + 60
            while not leftovers(tmp):
                self.assertLess(time.monotonic(), deadline, "the conversion never started")
                self.assertFalse(os.path.exists(os.path.join(tmp, "done.flag")), "ended before Ctrl+C")
                time.sleep(0.005)
            subprocess.run(tmux + ["send-keys", "C-c"], check=True)
            while not os.path.exists(os.path.join(tmp, "done.flag")):
                self.assertLess(time.monotonic(), deadline, "Ctrl+C did not end the run")
                time.sleep(0.05)
        finally:
            subprocess.run(tmux + ["kill-server"], stderr=subprocess.DEVNULL)
        self.assertEqual(read(os.path.join(tmp, "big.txt")), data, "file as it was")
        self.assertEqual(sorted(os.listdir(tmp)), ["big.txt", "done.flag"], "no backup, no temporary file")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + UNITTEST_ARGS)
