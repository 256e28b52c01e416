#!/usr/bin/env python3
"""Nothing lost, whatever happens: the POSIX build run as a careless or hostile
user would run it. A signal at a chosen point of a conversion, a rerun after
a crash, a closed pipe, two runs at once, files swapped in while a run goes
on, files of other users, a lost report.

usage: safety_test.py COMMAND [unittest options]
  e.g. safety_test.py build/debug/app/corvalen -v

Signals are delivered at an exact system call with strace's fault injection
(strace -e inject=write:signal=SIG:when=N), and files are swapped while strace
holds the run in a delayed write, so no test relies on timing luck. Tests that
need strace, or root (files of other users), are skipped without them. A
test runs the tool as another user through run_tool(..., user=NAME) or
start_tool: the program is run from a copy that user can reach, wherever the
build lies.
"""
import glob
import os
import pwd
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

from testcli import parse_command_line
from testkit import FAILED, FATAL, TEMP_PREFIX, FolderTest, converted

TOOL = []
PAGE = os.sysconf("SC_PAGE_SIZE")
HAVE_STRACE = shutil.which("strace") is not None
IS_ROOT = os.geteuid() == 0


def strace_works():
    if not HAVE_STRACE:
        return False
    r = subprocess.run(["strace", "-f", "-o", os.devnull, "true"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return r.returncode == 0


STRACE = strace_works()


def text(lines, seed=0):
    return b"".join(b"line\t%d of file %d\r\n" % (i, seed) for i in range(lines))


BIG = text(150000)   # about 3 MiB: several blocks to read and write


class Folder(FolderTest):
    """Each test works in a fresh temporary folder."""

    folder_prefix = "corvalen-safety-"
    folder_mode = 0o755

    @staticmethod
    def environment(prefix):
        # The leak checker of a sanitizer build cannot work under ptrace and
        # would turn the exit status into its own.
        env = dict(os.environ)
        if prefix:
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        return env

    def run_tool(self, *args, prefix=(), cwd=None, user=None, **kw):
        """The tool run to its end, under prefix (strace ...) when given; as
        another user when user names one (from a copy that user can reach:
        testkit.OtherUser)."""
        kw.setdefault("env", self.environment(prefix))
        kw.setdefault("stdout", subprocess.PIPE)
        kw.setdefault("stderr", subprocess.PIPE)
        kw.update(cwd=cwd or self.tmp, stdin=subprocess.DEVNULL, timeout=120)
        if user is not None:
            return self.as_user(user, TOOL).run(*args, prefix=prefix, **kw)
        return subprocess.run(list(prefix) + TOOL + list(args), **kw)

    def start_tool(self, *args, prefix=(), user=None, **kw):
        """The tool started as run_tool runs it."""
        kw.setdefault("env", self.environment(prefix))
        kw.setdefault("stdout", subprocess.PIPE)
        kw.setdefault("stderr", subprocess.DEVNULL)
        kw.update(cwd=self.tmp, stdin=subprocess.DEVNULL)
        if user is not None:
            return self.as_user(user, TOOL).start(*args, prefix=prefix, **kw)
        return subprocess.Popen(list(prefix) + TOOL + list(args), **kw)

    def assertUntouched(self, name, data):
        self.assertEqual(self.read(name), data, name + " changed")

    def assertConverted(self, name, bak, data):
        self.assertEqual(self.read(name), converted(data), name + " not converted")
        self.assertEqual(self.read(bak), data, bak + " does not hold the original")


def signal_at(sig, nth_write):
    """strace that delivers sig when the tool enters its nth write."""
    return ["strace", "-f", "-o", os.devnull, "-e", "trace=write",
            "-e", f"inject=write:signal={sig.name}:when={nth_write}"]


def slow_writes(microseconds):
    return ["strace", "-f", "-o", os.devnull, "-e", "trace=write",
            "-e", f"inject=write:delay_enter={microseconds}"]


@unittest.skipUnless(STRACE, "needs strace with ptrace allowed")
class Interrupted(Folder):
    """A signal in the middle of a conversion, then the same command again."""

    def test_signal_partway_then_rerun(self):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT,
                    signal.SIGUSR1, signal.SIGALRM, signal.SIGKILL):
            with self.subTest(signal=sig.name):
                for n in os.listdir(self.tmp):
                    os.remove(self.at(n))
                self.write("a.txt", BIG)
                r = self.run_tool("a.txt", prefix=signal_at(sig, 3))
                self.assertEqual(r.returncode, -sig, r.stdout)
                self.assertUntouched("a.txt", BIG)
                self.assertFalse(self.exists("a.bak"), "backup named before the end")
                if sig == signal.SIGKILL:
                    # Nothing can be cleaned up: the backup made aside and the
                    # new file are left under their hidden temporary names.
                    self.assertLessEqual(len(self.leftovers()), 2)
                    for n in self.leftovers():
                        os.remove(self.at(n))
                else:
                    self.assertEqual(self.leftovers(), [])
                r = self.run_tool("a.txt")
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertConverted("a.txt", "a.bak", BIG)

    def test_file_size_limit_is_a_write_error(self):
        import resource

        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))

        self.write("a.txt", BIG)
        for attempt in (1, 2):
            with self.subTest(attempt=attempt):
                r = self.run_tool("a.txt", preexec_fn=limit)
                self.assertEqual(r.returncode, FAILED, r.stdout)
                self.assertTrue(r.stdout.decode().endswith(
                    f"Error: Can't write {self.at('a.txt')}\n"), r.stdout)
                self.assertUntouched("a.txt", BIG)
                self.assertFalse(self.exists("a.bak"))
                self.assertEqual(self.leftovers(), [])


class FatalStop(Folder):
    def test_fatal_stop_twice_loses_nothing(self):
        # After a small start, and after megabytes of lines that a helper
        # thread is still writing when the stop comes.
        for head in (b"first\n", BIG):
            self.fatal_stop_twice(head + b"x" * (1024 + 200000) + b"\nrest\n")

    def fatal_stop_twice(self, data):
        self.write("a.txt", data)
        self.write("a.bak", b"older backup\n")
        for attempt in (1, 2):
            with self.subTest(attempt=attempt, size=len(data)):
                r = self.run_tool("a.txt")
                self.assertEqual(r.returncode, FATAL)
                self.assertTrue(r.stdout.decode().endswith(
                    "Fatal loop error in d:\\incw\\fgetstrw:fgetstr()\n"), r.stdout)
                self.assertUntouched("a.txt", data)
                self.assertEqual(self.read("a.bak"), b"older backup\n", "older backup kept")
                self.assertEqual(self.leftovers(), [])


class ManyFiles(Folder):
    COUNT = 1500

    def make(self):
        data = {}
        for i in range(self.COUNT):
            data[i] = text(3 + i % 7, i)
            self.write(f"f{i:04}.txt", data[i])
        return data

    def assertEachWholeOrUntouched(self, data, mayberetouched=False):
        for i, orig in data.items():
            name, bak = f"f{i:04}.txt", f"f{i:04}.bak"
            if self.exists(bak):
                self.assertEqual(self.read(name), converted(orig), name)
                want = (orig, converted(orig)) if mayberetouched else (orig,)
                self.assertIn(self.read(bak), want, bak)
            else:
                self.assertUntouched(name, orig)
        self.assertEqual(self.leftovers(), [])

    def test_closed_output_pipe(self):
        data = self.make()
        p = self.start_tool("*.txt")
        first = p.stdout.read(1)   # like: corvalen '*.txt' | head -c1
        p.stdout.close()
        p.wait(timeout=120)
        self.assertEqual(first, b"P")
        self.assertIn(p.returncode, (-signal.SIGPIPE, FAILED))
        self.assertEachWholeOrUntouched(data)

    def test_two_runs_at_once(self):
        data = self.make()
        runs = [self.start_tool("*.txt", stdout=subprocess.DEVNULL) for _ in range(2)]
        for p in runs:
            p.wait(timeout=120)
            # A run may stop when the other one's backup is in its way; it
            # never reports a lost file as a success.
            self.assertIn(p.returncode, (253, FAILED))
        for i, orig in data.items():
            name = f"f{i:04}.txt"
            if self.read(name) != orig:
                self.assertEqual(self.read(name), converted(orig), name)
        self.assertEachWholeOrUntouched(data, mayberetouched=True)

    def test_lost_report_is_a_failure(self):
        self.write("n.txt", b"a\tb\n")
        with open("/dev/full", "wb") as full:
            r = self.run_tool("n.txt", stdout=full)
        self.assertEqual(r.returncode, FAILED)
        self.assertEqual(r.stderr.decode(),
                         "Error: the report could not be written to the standard output\n")
        self.assertConverted("n.txt", "n.bak", b"a\tb\n")


@unittest.skipUnless(STRACE, "needs strace with ptrace allowed")
class SwappedDuringTheRun(Folder):
    """While the first of two files converts (strace slows its writes down),
    the other one is swapped for something else."""

    def run_and_swap(self, swap):
        self.write("one.txt", BIG)
        self.write("two.txt", BIG)
        p = self.start_tool("*.txt", prefix=slow_writes(100000))
        deadline = time.monotonic() + 60
        while not self.leftovers():
            self.assertLess(time.monotonic(), deadline, "no conversion started")
            self.assertIsNone(p.poll(), "the run ended before the swap")
            time.sleep(0.001)
        first = "one" if self.exists("one.bak") else "two"
        other = "two" if first == "one" else "one"
        os.rename(self.at(other + ".txt"), self.at(other + ".moved"))
        swap(self.at(other + ".txt"))
        out, _ = p.communicate(timeout=120)
        self.assertConverted(first + ".txt", first + ".bak", BIG)
        self.assertEqual(self.read(other + ".moved"), BIG)
        return p.returncode, out.decode(), other

    def test_fifo_never_hangs_the_run(self):
        status, out, other = self.run_and_swap(os.mkfifo)
        self.assertEqual(status, FAILED)
        self.assertTrue(out.endswith(f"Error: Can't open {self.at(other + '.txt')} for input\n"), out)
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.at(other + ".txt")).st_mode))
        self.assertFalse(self.exists(other + ".bak"))

    def test_symlink_target_never_changes(self):
        outside = tempfile.mkdtemp(prefix="corvalen-outside-")
        try:
            target = os.path.join(outside, "secret.txt")
            with open(target, "wb") as f:
                f.write(b"secret\tdata\n")
            os.chmod(target, 0o600)
            status, _, other = self.run_and_swap(lambda path: os.symlink(target, path))
            self.assertEqual(status, 2)
            with open(target, "rb") as f:
                self.assertEqual(f.read(), b"secret\tdata\n")
            self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o600)
            # The link became the backup; the new file got the mode of what
            # it was made from.
            self.assertEqual(os.readlink(self.at(other + ".bak")), target)
            st = os.lstat(self.at(other + ".txt"))
            self.assertTrue(stat.S_ISREG(st.st_mode))
            self.assertEqual(stat.S_IMODE(st.st_mode), 0o600)
        finally:
            shutil.rmtree(outside)

    def test_swapped_folder_cannot_redirect_the_run(self):
        for d in ("real", "decoy"):
            os.mkdir(self.at(d))
            for n in ("one.txt", "two.txt"):
                self.write(os.path.join(d, n), BIG)
        os.symlink("real", self.at("link"))
        p = self.start_tool("link/*.txt", prefix=slow_writes(100000))
        deadline = time.monotonic() + 60
        while not self.leftovers(self.at("real")):
            self.assertLess(time.monotonic(), deadline, "no conversion started")
            time.sleep(0.001)
        os.remove(self.at("link"))
        os.symlink("decoy", self.at("link"))
        p.communicate(timeout=120)
        self.assertEqual(p.returncode, 2)
        for n in ("one", "two"):
            self.assertConverted(os.path.join("real", n + ".txt"), os.path.join("real", n + ".bak"), BIG)
        self.assertEqual(sorted(os.listdir(self.at("decoy"))), ["one.txt", "two.txt"])


@unittest.skipUnless(IS_ROOT, "needs root to make files of other users")
class OtherUsers(Folder):
    def test_root_keeps_owner_group_and_mode(self):
        nobody = pwd.getpwnam("nobody")
        for mode in (0o640, 0o600, 0o4750, 0o2755):
            with self.subTest(mode=oct(mode)):
                self.write("f.txt", b"x\ty\n")
                os.chown(self.at("f.txt"), nobody.pw_uid, nobody.pw_gid)
                os.chmod(self.at("f.txt"), mode)
                r = self.run_tool("f.txt")
                self.assertEqual(r.returncode, 1, r.stdout)
                st = os.stat(self.at("f.txt"))
                self.assertEqual((st.st_uid, st.st_gid), (nobody.pw_uid, nobody.pw_gid))
                self.assertEqual(stat.S_IMODE(st.st_mode), mode)
                self.assertEqual(self.read("f.txt"), b"x  y\r\n")

    def test_owner_that_cannot_be_kept_drops_setuid_and_setgid(self):
        nobody = pwd.getpwnam("nobody")
        os.chmod(self.tmp, 0o777)
        self.write("f.txt", b"x\ty\n", mode=0o6666)
        r = self.run_tool("f.txt", user="nobody")
        self.assertEqual(r.returncode, 1, r.stdout)
        st = os.stat(self.at("f.txt"))
        self.assertEqual(st.st_uid, nobody.pw_uid)
        self.assertEqual(stat.S_IMODE(st.st_mode), 0o666)
        self.assertEqual(self.read("f.txt"), b"x  y\r\n")
        # No hard link to root's file (fs.protected_hardlinks): the backup is
        # a copy, which cannot keep root as its owner, nor setuid and setgid.
        self.assertEqual(self.read("f.bak"), b"x\ty\n")
        st = os.stat(self.at("f.bak"))
        self.assertEqual(st.st_uid, nobody.pw_uid)
        self.assertEqual(stat.S_IMODE(st.st_mode), 0o666)


@unittest.skipUnless(STRACE, "needs strace with ptrace allowed")
class SystemCalls(Folder):
    def test_every_create_is_exclusive_and_private(self):
        self.write("private.txt", b"p\n", mode=0o600)
        self.write("shared.txt", b"s\n", mode=0o644)
        log = self.at("..", os.path.basename(self.tmp) + ".strace")
        try:
            r = self.run_tool("*.txt", prefix=["strace", "-f", "-o", log, "-e",
                                               "trace=open,openat,creat,openat2"])
            self.assertEqual(r.returncode, 2, r.stdout)
            with open(log) as f:
                creates = [line for line in f if "O_CREAT" in line or "creat(" in line]
        finally:
            os.remove(log)
        # Only the two temporary files are created, each exclusive, following
        # no link, and with no more permission than its original: 0600 for
        # the private file, whatever the mask of the process.
        self.assertEqual(len(creates), 2, creates)
        modes = []
        for call in creates:
            self.assertIn(TEMP_PREFIX, call)
            self.assertIn("O_EXCL", call)
            self.assertIn("O_NOFOLLOW", call)
            modes.append(int(re.search(r"O_CREAT[^,]*, (0[0-7]+)\)", call).group(1), 8))
        self.assertEqual(sorted(modes), [0o600, 0o644])


    def test_large_file_goes_to_the_disk_early_in_whole_pages(self):
        # The new file's write-out is started as it grows, never waited for,
        # and only over whole pages that are written and not written again.
        data = text(600000)   # about 13 MiB
        self.write("big.txt", data)
        log = self.at("..", os.path.basename(self.tmp) + ".strace")
        # One log per thread: each thread's calls in order, none cut in two.
        r = self.run_tool("big.txt", prefix=["strace", "-ff", "-o", log, "-e", "signal=none",
                                             "-e", "trace=write,sync_file_range"])
        calls = []
        for name in glob.glob(log + ".*"):
            with open(name) as f:
                calls += f.read().splitlines()
            os.remove(name)
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertConverted("big.txt", "big.bak", data)
        written = {}
        handed = {}
        for call in calls:
            w = re.match(r"write\((\d+), .*\) = (\d+)$", call)
            if w:
                fd = int(w.group(1))
                written[fd] = written.get(fd, 0) + int(w.group(2))
                continue
            sfr = re.match(r"sync_file_range\((\d+), (\d+), (\d+), (\w+)\)", call)
            if sfr is None:
                continue
            fd, start, length = (int(sfr.group(i)) for i in (1, 2, 3))
            self.assertEqual(sfr.group(4), "SYNC_FILE_RANGE_WRITE", call)
            self.assertEqual(start, handed.get(fd, 0), call)
            self.assertEqual((start + length) % PAGE, 0, call)
            self.assertLessEqual(start + length, written.get(fd, 0), call)
            self.assertGreater(length, 0, call)
            handed[fd] = start + length
        self.assertTrue(handed, "no early write-out")
        fd = next(iter(handed))
        self.assertGreaterEqual(handed[fd], written[fd] - (4 << 20) - PAGE)


class LongNames(Folder):
    def test_backup_name_too_long_for_the_file_system_is_skipped(self):
        long = "x" * 252 + ".t"          # fits; its backup would be 256 bytes
        self.write(long, b"l\n")
        self.write("b.txt", b"b\tb\n")
        r = self.run_tool("*")
        self.assertEqual(r.returncode, 2, r.stdout)
        out = r.stdout.decode()
        self.assertIn(f"Processing: {self.at(long)}\nError: Backup path too long, skipped: "
                      f"{self.at(long)}\n", out)
        self.assertUntouched(long, b"l\n")
        self.assertConverted("b.txt", "b.bak", b"b\tb\n")


def main():
    _, tool, rest = parse_command_line(sys.argv)
    if not tool:
        print(__doc__)
        return 2
    TOOL[:] = tool
    prog = unittest.main(argv=[sys.argv[0]] + rest, exit=False)
    return 0 if prog.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
