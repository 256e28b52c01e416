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
            # Each file is converted by one run at a time: the later one
            # backs up the converted file, as a run after the other would.
            self.assertEqual(p.returncode, 253)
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
        # The file in conversion is the one whose backup made aside is a
        # second name of it.
        inodes = {os.lstat(self.at(n)).st_ino for n in self.leftovers()}
        first = "one" if os.lstat(self.at("one.txt")).st_ino in inodes else "two"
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


    def traced(self, calls, *args, **kw):
        """The calls of a run (strace -e trace=calls), and its result."""
        log = self.at("..", os.path.basename(self.tmp) + ".strace")
        try:
            r = self.run_tool(*args, prefix=["strace", "-f", "-o", log, "-e", f"trace={calls}"],
                              **kw)
            with open(log) as f:
                return f.read().splitlines(), r
        finally:
            os.remove(log)

    @unittest.skipUnless(IS_ROOT, "needs root to make files of other users")
    def test_the_new_file_of_another_users_file_is_made_private(self):
        # It is made 0600 and root's, and only then given its owner and mode.
        nobody = pwd.getpwnam("nobody")
        self.write("theirs.txt", b"t\n", mode=0o644)
        os.chown(self.at("theirs.txt"), nobody.pw_uid, nobody.pw_gid)
        calls, r = self.traced("openat", "theirs.txt")
        self.assertEqual(r.returncode, 1, r.stdout)
        creates = [c for c in calls if "O_CREAT" in c]
        self.assertEqual(len(creates), 1, creates)
        self.assertRegex(creates[0], r"O_EXCL.*, 0600\)")
        st = os.stat(self.at("theirs.txt"))
        self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (nobody.pw_uid, 0o644))

    @unittest.skipUnless(IS_ROOT, "needs root to give a folder another group")
    def test_a_setgid_folders_group_needs_no_chown(self):
        # New files of a setgid folder take its group: the converted file has
        # the original's group without a change of owner.
        group = pwd.getpwnam("nobody").pw_gid
        os.chown(self.tmp, 0, group)
        os.chmod(self.tmp, 0o2775)
        self.write("a.txt", b"x\ty\n", mode=0o664)
        self.assertEqual(os.stat(self.at("a.txt")).st_gid, group)
        calls, r = self.traced("fchown,fchownat,chown,lchown", "a.txt")
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertEqual([c for c in calls if "chown" in c], [])
        st = os.stat(self.at("a.txt"))
        self.assertEqual((st.st_gid, stat.S_IMODE(st.st_mode)), (group, 0o664))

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


def rlimit_fsize(size):
    """A preexec function that limits the size of the files a run writes."""
    import resource

    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return limit


def has_acls(folder):
    """Whether setfacl is there and the file system of folder keeps lists."""
    if shutil.which("setfacl") is None:
        return False
    probe = os.path.join(folder, "acl-probe")
    with open(probe, "wb"):
        pass
    try:
        return subprocess.run(["setfacl", "-m", "u:nobody:r", probe],
                              stderr=subprocess.DEVNULL).returncode == 0
    finally:
        os.remove(probe)


@unittest.skipUnless(STRACE, "needs strace with ptrace allowed")
class Overlapping(Folder):
    """Two runs over the same file: the second is stopped, or fails, while the
    first converts or after it. Whatever the timing, no file goes missing and
    no converted file is left without a backup of its original."""

    def assertSafe(self, data):
        now = self.read("a.txt")
        self.assertIn(now, (data, converted(data)), "a.txt neither original nor converted")
        if now == converted(data):
            self.assertEqual(self.read("a.bak"), data, "converted without its backup")
        self.assertEqual(self.leftovers(), [])

    def test_second_run_stopped_while_the_first_converts(self):
        # The first run's writes are slowed down (each block 20 ms) so that
        # the second comes while it converts; the second is stopped at
        # changing moments: waiting for the lock, or converting after it.
        stops = [("SIGTERM", signal.SIGTERM, None), ("SIGINT", signal.SIGINT, None),
                 ("file-size limit", None, rlimit_fsize(1 << 20))]
        for what, sig, limit in stops:
            for attempt in range(6):
                with self.subTest(stop=what, attempt=attempt):
                    for n in os.listdir(self.tmp):
                        os.remove(self.at(n))
                    self.write("a.txt", BIG)
                    first = self.start_tool("a.txt", prefix=slow_writes(20000))
                    self.wait_for_backup_aside(first)
                    time.sleep(0.05 * attempt)
                    if limit is None:
                        second = self.start_tool("a.txt")
                        time.sleep(0.05 + 0.03 * attempt)
                        second.send_signal(sig)
                    else:
                        second = self.start_tool("a.txt", preexec_fn=limit)
                    second.wait(timeout=120)
                    first.wait(timeout=120)
                    self.assertEqual(first.returncode, 1, "the first run")
                    self.assertConverted("a.txt", "a.bak", BIG)
                    self.assertEqual(self.leftovers(), [])

    def test_a_file_locked_by_another_is_waited_for(self):
        # While another holds the file's lock, the run waits: it converts
        # what the holder left when it let go. Held for longer than the run
        # waits (10 s), the file is skipped and the run goes on.
        import fcntl
        import threading
        self.write("a.txt", b"first\tversion\n")
        self.write("b.txt", b"b\tb\n")
        held = open(self.at("a.txt"), "r+b")
        self.addCleanup(held.close)
        fcntl.flock(held, fcntl.LOCK_EX)

        def rewrite_and_let_go():
            time.sleep(0.5)
            held.seek(0)
            held.write(b"second\tversion\n")
            held.flush()
            fcntl.flock(held, fcntl.LOCK_UN)

        threading.Thread(target=rewrite_and_let_go).start()
        r = self.run_tool("a.txt")
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertConverted("a.txt", "a.bak", b"second\tversion\n")

        keep = open(self.at("b.txt"), "rb")
        self.addCleanup(keep.close)
        fcntl.flock(keep, fcntl.LOCK_EX)
        r = self.run_tool("?.txt")
        self.assertEqual(r.returncode, 2, r.stdout)
        self.assertIn(f"Processing: {self.at('b.txt')}\nError: {self.at('b.txt')} is being "
                      "converted by another run, skipped\n", r.stdout.decode())
        self.assertUntouched("b.txt", b"b\tb\n")
        self.assertFalse(self.exists("b.bak"))
        self.assertEqual(self.leftovers(), [])

    def wait_for_backup_aside(self, run):
        """Until run has made its backup aside: it holds the file's lock."""
        deadline = time.monotonic() + 60
        while not self.leftovers():
            self.assertLess(time.monotonic(), deadline, "no conversion started")
            self.assertIsNone(run.poll(), "the run ended first")
            time.sleep(0.001)

    def test_second_run_that_fails_keeps_the_first_backup(self):
        # A full disk at the last block, and a file-size limit.
        self.write("a.txt", BIG)
        r = self.run_tool("a.txt")
        self.assertEqual(r.returncode, 1)
        writes = self.count_writes("a.txt")
        failing = [("ENOSPC at the last write", dict(prefix=[
                        "strace", "-f", "-o", os.devnull, "-e", "trace=write", "-e",
                        f"inject=write:error=ENOSPC:when={writes}"]), "No space left on device"),
                   ("file-size limit", dict(preexec_fn=rlimit_fsize(1 << 20)), "File too large")]
        for what, how, reason in failing:
            with self.subTest(what):
                r = self.run_tool("a.txt", **how)
                self.assertEqual(r.returncode, FAILED, r.stdout)
                self.assertTrue(r.stdout.decode().endswith(
                    f"Error: Can't write {self.at('a.txt')}\n"), r.stdout)
                self.assertEqual(r.stderr.decode(), f"corvalen: {self.at('a.txt')}: {reason}\n")
                self.assertConverted("a.txt", "a.bak", BIG)
                self.assertEqual(self.leftovers(), [])

    def count_writes(self, name):
        """Which write of its thread the last write of the new file is, in a
        run over name (made on a copy): strace counts the calls of each
        thread apart, and a sanitizer's runtime may write too."""
        os.mkdir(self.at("count"))
        shutil.copy(self.at(name), self.at("count", name))
        log = self.at("count.strace")
        self.run_tool(name, cwd=self.at("count"),
                      prefix=["strace", "-f", "-o", log, "-e", "trace=write"])
        with open(log) as f:
            calls = [m.groups() for m in
                     (re.match(r"(\d+) +write\((\d+), .*= (\d+)$", line) for line in f) if m]
        shutil.rmtree(self.at("count"))
        os.remove(log)
        written = {}
        for _, fd, n in calls:
            written[fd] = written.get(fd, 0) + int(n)
        newfile = max(written, key=written.get)
        last = max(i for i, (_, fd, _) in enumerate(calls) if fd == newfile)
        thread = calls[last][0]
        return sum(1 for tid, _, _ in calls[:last + 1] if tid == thread)

    @unittest.skipUnless(IS_ROOT, "needs root to make files of another user")
    def test_two_runs_at_once_without_hard_links(self):
        # nobody may not link root's files (fs.protected_hardlinks): each
        # backup is a copy. One run's copy must never be the other's only
        # copy of an original.
        os.chmod(self.tmp, 0o777)
        data = {}
        for i in range(60):
            data[i] = text(2000 + 50 * i, i)
            self.write(f"f{i:02}.txt", data[i], mode=0o666)
        runs = [self.start_tool("*.txt", user="nobody", stdout=subprocess.DEVNULL)
                for _ in range(2)]
        for p in runs:
            p.wait(timeout=120)
            self.assertEqual(p.returncode, 60)
        for i, orig in data.items():
            name, bak = f"f{i:02}.txt", f"f{i:02}.bak"
            self.assertEqual(self.read(name), converted(orig), name)
            self.assertIn(self.read(bak), (orig, converted(orig)), bak)
        self.assertEqual(self.leftovers(), [])


@unittest.skipUnless(STRACE, "needs strace with ptrace allowed")
class EveryStep(Folder):
    """A signal at every system call of one conversion: a kill leaves every
    name as it was or the finished state, and at most the two hidden
    temporary files; a signal that can be caught leaves no temporary file.
    strace delivers the signal as the call returns: at the one instant
    between a file's creation and its record too."""

    DATA = b"one\ttab\r\ntwo\n"

    def conversion_calls(self):
        """Each system call of a conversion after the listing, as the name
        and the how-manieth call of that name it is."""
        log = self.at("..", os.path.basename(self.tmp) + ".strace")
        self.reset()
        self.run_tool("a.txt", prefix=["strace", "-o", log])
        with open(log) as f:
            lines = f.read().splitlines()
        os.remove(log)
        calls, seen, started = [], {}, False
        for line in lines:
            m = re.match(r"(\w+)\(", line)
            if m is None:
                continue
            name = m.group(1)
            seen[name] = seen.get(name, 0) + 1
            started = started or '"a.bak"' in line
            if started and name not in ("rt_sigaction", "exit_group"):
                calls.append((name, seen[name], line))
        self.assertTrue(any(n == "renameat" or n == "rename" for n, _, _ in calls), calls)
        return calls

    def reset(self):
        for n in os.listdir(self.tmp):
            os.remove(self.at(n))
        self.write("a.txt", self.DATA)
        self.write("a.bak", b"older backup\n")

    def test_a_signal_at_every_system_call(self):
        calls = self.conversion_calls()
        for sig in (signal.SIGKILL, signal.SIGTERM, signal.SIGSYS, signal.SIGRTMIN + 3):
            for name, nth, line in calls:
                with self.subTest(signal=int(sig), call=line):
                    self.reset()
                    r = self.run_tool("a.txt", prefix=[
                        "strace", "-o", os.devnull, "-e",
                        f"inject={name}:signal={int(sig)}:when={nth}"])
                    self.assertEqual(r.returncode, -sig, r.stdout)
                    now = self.read("a.txt")
                    bak = self.read("a.bak")
                    if now == converted(self.DATA):
                        self.assertEqual(bak, self.DATA, "converted without its backup")
                    else:
                        self.assertEqual(now, self.DATA)
                        self.assertIn(bak, (b"older backup\n", self.DATA))
                    if sig == signal.SIGKILL:
                        self.assertLessEqual(len(self.leftovers()), 2)
                    else:
                        self.assertEqual(self.leftovers(), [], "temporary file left")

    def test_a_signal_to_the_helper_thread_rolls_back(self):
        # A large file is written by a helper thread: its third write is
        # where SIGTERM comes, to that thread.
        for n in os.listdir(self.tmp):
            os.remove(self.at(n))
        self.write("a.txt", BIG)
        log = self.at("..", os.path.basename(self.tmp) + ".strace")
        try:
            r = self.run_tool("a.txt", prefix=[
                "strace", "-f", "-o", log, "-e", "trace=write,exit_group", "-e",
                "inject=write:signal=SIGTERM:when=3"])
            with open(log) as f:
                lines = f.read().splitlines()
        finally:
            os.remove(log)
        self.assertEqual(r.returncode, -signal.SIGTERM)
        # strace's signal (SI_KERNEL) reaches the thread that writes; that
        # thread passes it on (SI_TKILL) to the main flow, whose thread id
        # is the process's.
        injected = [line for line in lines if "SIGTERM {" in line and "SI_KERNEL" in line]
        passed = [line for line in lines if "SIGTERM {" in line and "SI_TKILL" in line]
        self.assertTrue(injected and passed, lines[-10:])
        process = re.search(r"si_pid=(\d+)", passed[0]).group(1)
        self.assertNotEqual(injected[0].split()[0], process, "not sent to the helper thread")
        self.assertEqual(passed[0].split()[0], process, "not passed on to the main flow")
        self.assertUntouched("a.txt", BIG)
        self.assertFalse(self.exists("a.bak"))
        self.assertEqual(self.leftovers(), [])

    def test_a_stop_signal_the_caller_ignores_is_left_alone(self):
        # nohup: SIGHUP ignored by the caller stays ignored; the run completes.
        self.reset()
        r = self.run_tool("a.txt", prefix=signal_at(signal.SIGHUP, 1),
                          preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertConverted("a.txt", "a.bak", self.DATA)


@unittest.skipUnless(STRACE, "needs strace with ptrace allowed")
class NoHardLinks(Folder):
    """Where no hard link can be made, the backup is a copy made aside."""

    no_links = ["strace", "-f", "-o", os.devnull, "-e", "trace=linkat,link",
                "-e", "inject=linkat,link:error=EPERM"]

    def test_the_copy_keeps_bytes_mode_times_and_attributes(self):
        self.write("a.txt", BIG, mode=0o640)
        os.utime(self.at("a.txt"), ns=(1_000_000_123, 2_000_000_456))
        os.setxattr(self.at("a.txt"), "user.note", b"kept")
        self.write("a.bak", b"older backup\n")
        r = self.run_tool("a.txt", prefix=self.no_links)
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertConverted("a.txt", "a.bak", BIG)
        st = os.stat(self.at("a.bak"))
        self.assertEqual(stat.S_IMODE(st.st_mode), 0o640)
        self.assertEqual(st.st_mtime_ns, 2_000_000_456)
        self.assertEqual(os.getxattr(self.at("a.bak"), "user.note"), b"kept")
        self.assertNotEqual(st.st_ino, os.stat(self.at("a.txt")).st_ino)
        self.assertEqual(self.leftovers(), [])

    def test_killed_or_failing_the_file_keeps_its_name(self):
        # A kill leaves the file under its own name and the older backup as
        # it was; a failure of the last write leaves both too.
        cases = [("SIGKILL", self.no_links[:-2] + [
                      "-e", "inject=linkat,link:error=EPERM",
                      "-e", "trace=linkat,link,write", "-e", "inject=write:signal=SIGKILL:when=3"]),
                 ("ENOSPC", self.no_links[:-2] + [
                      "-e", "inject=linkat,link:error=EPERM",
                      "-e", "trace=linkat,link,write", "-e", "inject=write:error=ENOSPC:when=3"])]
        for what, prefix in cases:
            with self.subTest(what):
                for n in os.listdir(self.tmp):
                    os.remove(self.at(n))
                self.write("a.txt", BIG)
                self.write("a.bak", b"older backup\n")
                self.run_tool("a.txt", prefix=prefix)
                self.assertUntouched("a.txt", BIG)
                self.assertEqual(self.read("a.bak"), b"older backup\n")
                self.assertLessEqual(len(self.leftovers()), 2 if what == "SIGKILL" else 0)

    @unittest.skipUnless(IS_ROOT, "needs root to make files of another user")
    def test_killed_as_a_user_who_may_not_link(self):
        # fs.protected_hardlinks: nobody may not link root's file. Killed in
        # the middle, the file keeps its name and the older backup stays.
        os.chmod(self.tmp, 0o777)
        self.write("a.txt", BIG, mode=0o666)
        self.write("a.bak", b"older backup\n", mode=0o666)
        r = self.run_tool("a.txt", user="nobody", prefix=signal_at(signal.SIGKILL, 3))
        self.assertEqual(r.returncode, -signal.SIGKILL)
        self.assertUntouched("a.txt", BIG)
        self.assertEqual(self.read("a.bak"), b"older backup\n")
        self.assertLessEqual(len(self.leftovers()), 2)
        for n in self.leftovers():
            os.remove(self.at(n))
        r = self.run_tool("a.txt", user="nobody")
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertConverted("a.txt", "a.bak", BIG)

    @unittest.skipUnless(IS_ROOT and shutil.which("chattr"), "needs root and chattr")
    def test_an_immutable_file_keeps_its_older_backup(self):
        self.write("a.txt", b"x\ty\n")
        self.write("a.bak", b"older backup\n")
        if subprocess.run(["chattr", "+i", self.at("a.txt")],
                          stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("the file system takes no immutable flag")
        try:
            r = self.run_tool("a.txt")
        finally:
            subprocess.run(["chattr", "-i", self.at("a.txt")])
        self.assertEqual(r.returncode, FAILED)
        self.assertTrue(r.stdout.decode().endswith(
            f"Error: Couldn't rename {self.at('a.txt')} as {self.at('a.bak')}\n"), r.stdout)
        self.assertEqual(r.stderr.decode(), f"corvalen: {self.at('a.bak')}: Operation not permitted\n")
        self.assertUntouched("a.txt", b"x\ty\n")
        self.assertEqual(self.read("a.bak"), b"older backup\n")
        self.assertEqual(self.leftovers(), [])


@unittest.skipUnless(IS_ROOT, "needs root to act as another user")
class OtherUsersLinks(Folder):
    """Root converting a shared folder follows a symbolic link only when it
    is root's own or belongs to the owner of the file it names."""

    def setUp(self):
        super().setUp()
        os.chmod(self.tmp, 0o1777)
        self.private = tempfile.mkdtemp(prefix="corvalen-private-")
        self.addCleanup(shutil.rmtree, self.private, ignore_errors=True)
        self.nobody = pwd.getpwnam("nobody")

    def link(self, name, target, owner):
        os.symlink(target, self.at(name))
        os.lchown(self.at(name), owner.pw_uid, owner.pw_gid)

    def test_links_of_other_users(self):
        secret = os.path.join(self.private, "secret.txt")
        with open(secret, "wb") as f:
            f.write(b"root's\tsecret\n")
        os.chmod(secret, 0o644)
        own = os.path.join(self.tmp, "theirs.dat")
        self.write("theirs.dat", b"theirs\tto convert\n")
        os.chown(own, self.nobody.pw_uid, self.nobody.pw_gid)
        root = pwd.getpwuid(0)
        self.link("planted.txt", secret, self.nobody)   # nobody's link to root's file
        self.link("mine.txt", secret, root)              # root's own link
        self.link("theirs.txt", own, self.nobody)        # nobody's link to nobody's file
        r = self.run_tool("*.txt")
        self.assertEqual(r.returncode, 3, r.stdout)
        out = r.stdout.decode()
        self.assertIn(f"Error: {self.at('planted.txt')} is a symbolic link of another user, "
                      f"skipped\n", out)
        self.assertEqual(os.readlink(self.at("planted.txt")), secret)
        self.assertFalse(self.exists("planted.bak"))
        self.assertEqual(self.read("mine.txt"), b"root's  secret\r\n")
        self.assertEqual(os.readlink(self.at("mine.bak")), secret)
        self.assertEqual(self.read("theirs.txt"), b"theirs  to convert\r\n")
        self.assertEqual(os.readlink(self.at("theirs.bak")), own)
        with open(secret, "rb") as f:
            self.assertEqual(f.read(), b"root's\tsecret\n")
        self.assertEqual(self.leftovers(), [])

    def test_folders_a_user_may_not_change(self):
        # nobody in a read-only folder cannot make the backup; in a sticky
        # folder, nobody may neither replace root's file nor remove a backup
        # made aside, so nothing is made at all. Each says why.
        cases = [("read-only folder", 0o555, "Couldn't rename {a} as {b}", "{b}",
                  "Permission denied"),
                 ("sticky folder", 0o1777, "Can't open {a} for output", "{a}",
                  "Operation not permitted")]
        for what, mode, message, path, reason in cases:
            with self.subTest(what):
                os.chmod(self.tmp, 0o1777)
                for n in os.listdir(self.tmp):
                    os.remove(self.at(n))
                self.write("a.txt", b"x\ty\n", mode=0o666)
                os.chmod(self.tmp, mode)
                r = self.run_tool("a.txt", user="nobody")
                names = dict(a=self.at("a.txt"), b=self.at("a.bak"))
                self.assertEqual(r.returncode, FAILED, r.stdout)
                self.assertTrue(r.stdout.decode().endswith(
                    "Error: " + message.format(**names) + "\n"), r.stdout)
                self.assertEqual(r.stderr.decode(),
                                 f"corvalen: {path.format(**names)}: {reason}\n")
                self.assertUntouched("a.txt", b"x\ty\n")
                self.assertEqual(sorted(os.listdir(self.tmp)), ["a.txt"])


class AccessLists(Folder):
    """The original's access control list and extended attributes stay with
    the converted file."""

    def setUp(self):
        super().setUp()
        if not has_acls(self.tmp):
            self.skipTest("needs setfacl and a file system with access control lists")

    def getfacl(self, name):
        return subprocess.run(["getfacl", "-cp", self.at(name)], stdout=subprocess.PIPE,
                              check=True).stdout.decode()

    def test_a_deny_entry_and_a_user_attribute_are_kept(self):
        self.write("a.txt", b"x\ty\n", mode=0o644)
        subprocess.run(["setfacl", "-m", "u:nobody:---", self.at("a.txt")], check=True)
        os.setxattr(self.at("a.txt"), "user.origin", b"scanner 3")
        before = self.getfacl("a.txt")
        self.assertIn("user:nobody:---", before)
        r = self.run_tool("a.txt")
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertEqual(self.read("a.txt"), b"x  y\r\n")
        self.assertEqual(self.getfacl("a.txt"), before)
        self.assertEqual(os.getxattr(self.at("a.txt"), "user.origin"), b"scanner 3")
        if IS_ROOT:
            # nobody still cannot read it.
            r = self.run_tool_as_nobody_cat("a.txt")
            self.assertNotEqual(r.returncode, 0)

    def run_tool_as_nobody_cat(self, name):
        nobody = pwd.getpwnam("nobody")
        return subprocess.run(["cat", self.at(name)], user=nobody.pw_uid, group=nobody.pw_gid,
                              extra_groups=[], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)

    def test_the_folders_default_list_gives_the_new_file_nothing(self):
        # A file made before the folder had its default list: it has no list
        # of its own, and its converted file gets none either.
        self.write("a.txt", b"x\ty\n", mode=0o640)
        subprocess.run(["setfacl", "-d", "-m", "u:nobody:rw", self.tmp], check=True)
        r = self.run_tool("a.txt")
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertNotIn("nobody", self.getfacl("a.txt"))
        self.assertEqual(stat.S_IMODE(os.stat(self.at("a.txt")).st_mode), 0o640)

    @unittest.skipUnless(STRACE, "needs strace with ptrace allowed")
    def test_a_list_that_cannot_be_kept_fails_the_file(self):
        self.write("a.txt", b"x\ty\n", mode=0o644)
        self.write("a.bak", b"older backup\n")
        subprocess.run(["setfacl", "-m", "u:nobody:---", self.at("a.txt")], check=True)
        r = self.run_tool("a.txt", prefix=["strace", "-o", os.devnull, "-e", "trace=fsetxattr",
                                           "-e", "inject=fsetxattr:error=EOPNOTSUPP"])
        self.assertEqual(r.returncode, FAILED, r.stdout)
        self.assertTrue(r.stdout.decode().endswith(f"Error: Can't write {self.at('a.txt')}\n"))
        self.assertEqual(r.stderr.decode(), f"corvalen: {self.at('a.txt')}: Operation not supported\n")
        self.assertUntouched("a.txt", b"x\ty\n")
        self.assertEqual(self.read("a.bak"), b"older backup\n")
        self.assertEqual(self.leftovers(), [])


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
