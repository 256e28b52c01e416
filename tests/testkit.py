"""What the suites that run the built tool share: a fresh temporary folder for
each test, file helpers, what the tool makes of a file with its default
settings, its exit statuses, and runs of the tool as another user.

Both builds are served: the Windows build runs under Wine on the same
machine, in the same folders, and its statuses arrive as the ones below.
Runs as another user are POSIX runs (a Wine prefix belongs to one user).
"""
import os
import pwd
import shutil
import stat
import subprocess
import tempfile
import unittest

# Exit statuses as a test sees them. The Windows build ends with -2 and -1
# (0xFFFFFFFE, 0xFFFFFFFF); Wine hands its parent their low byte, the same
# 254 and 255.
FATAL = 254          # a fatal stop: the file in progress left as it was
FAILED = 255         # the run failed and stopped

# The hidden temporary files of a conversion, .corvalen-XXXXXX.tmp.
TEMP_PREFIX = ".corvalen-"


def converted(data):
    """What the tool makes of data with the default settings (lines shorter
    than 1024 bytes, no NUL): CRs dropped, a tab as two spaces, empty lines
    left out, every line ended by CR LF."""
    out = []
    for line in data.replace(b"\r", b"").split(b"\n"):
        line = line.replace(b"\t", b"  ")
        if line:
            out.append(line + b"\r\n")
    return b"".join(out)


def write(path, data, mode=None):
    with open(path, "wb") as f:
        f.write(data)
    if mode is not None:
        os.chmod(path, mode)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def exists(path):
    """Whether anything has the name, a dangling symbolic link included."""
    return os.path.lexists(path)


def leftovers(folder):
    """The temporary files of a conversion left in folder."""
    return [n for n in os.listdir(folder) if n.startswith(TEMP_PREFIX)]


def blocked_for(user, path):
    """The first folder on the way to path (path itself included) that user
    cannot enter by its mode bits, or None. Supplementary groups are not
    counted: runs as another user have none."""
    if user.pw_uid == 0:
        return None
    folders = []
    folder = os.path.realpath(path)
    while True:
        folders.append(folder)
        parent = os.path.dirname(folder)
        if parent == folder:
            break
        folder = parent
    for folder in reversed(folders):
        st = os.stat(folder)
        if not stat.S_ISDIR(st.st_mode):
            continue
        if st.st_uid == user.pw_uid:
            bit = stat.S_IXUSR
        elif st.st_gid == user.pw_gid:
            bit = stat.S_IXGRP
        else:
            bit = stat.S_IXOTH
        if not st.st_mode & bit:
            return folder
    return None


class OtherUser:
    """The tool's command run as another user (the caller must be root).

    The user may not be able to enter the folder the build lies in (a
    checkout in a folder only its owner can enter, as mktemp -d makes).
    So every file the command names (the program, a wrapper script) is
    copied into a fresh temporary folder of mode 0755, and run from there.
    Every folder above it, and above the working folder, must let the user
    in; a PermissionError names the one that does not. A sanitizer build
    needs no more than its program: its runtime libraries come from the
    system's folders.

    run() and start() take the tool's arguments, its working folder, and
    a command to run it under (strace ...), and return what subprocess.run
    and subprocess.Popen return. The whole command runs as the user, with
    the user's group and no other: a preexec_fn given is called as that
    user too. close() (or the end of a with block) ends what is still
    running of the runs started, and removes the copy.
    """

    def __init__(self, user, command):
        self.user = user if isinstance(user, pwd.struct_passwd) else pwd.getpwnam(user)
        self.started = []
        self.folder = tempfile.mkdtemp(prefix=f"corvalen-as-{self.user.pw_name}-")
        try:
            os.chmod(self.folder, 0o755)
            self.check_reachable(self.folder)
            self.command = [self.copy(n, arg) for n, arg in enumerate(command)]
        except BaseException:
            shutil.rmtree(self.folder, ignore_errors=True)
            raise

    def copy(self, n, arg):
        if not os.path.isfile(arg):
            return arg
        # A folder for each file, so that two of one name cannot clash.
        folder = os.path.join(self.folder, str(n))
        os.mkdir(folder)
        os.chmod(folder, 0o755)
        copy = os.path.join(folder, os.path.basename(arg))
        shutil.copyfile(arg, copy)
        os.chmod(copy, 0o755)
        return copy

    def check_reachable(self, path):
        blocked = blocked_for(self.user, path)
        if blocked is not None:
            raise PermissionError(f"{self.user.pw_name} cannot enter {blocked}, "
                                  f"on the way to {path}")

    def argv(self, args, cwd, prefix, kw):
        self.check_reachable(cwd)
        kw.update(user=self.user.pw_uid, group=self.user.pw_gid, extra_groups=[])
        return list(prefix) + self.command + list(args)

    def run(self, *args, cwd, prefix=(), **kw):
        return subprocess.run(self.argv(args, cwd, prefix, kw), cwd=cwd, **kw)

    def start(self, *args, cwd, prefix=(), **kw):
        p = subprocess.Popen(self.argv(args, cwd, prefix, kw), cwd=cwd, **kw)
        self.started.append(p)
        return p

    def close(self):
        for p in self.started:
            if p.poll() is None:
                p.kill()
            p.wait()
        self.started = []
        shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class FolderTest(unittest.TestCase):
    """A test in a fresh temporary folder, self.tmp (its real path, as the
    tool reports it), removed with all it holds afterwards. The methods
    below take names inside it."""

    folder_prefix = "corvalen-"
    folder_mode = None       # mkdtemp's 0700 unless a suite says otherwise

    def setUp(self):
        self.tmp = os.path.realpath(tempfile.mkdtemp(prefix=self.folder_prefix))
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        if self.folder_mode is not None:
            os.chmod(self.tmp, self.folder_mode)
        self.other_users = {}

    def at(self, *names):
        return os.path.join(self.tmp, *names)

    def write(self, name, data, mode=None):
        write(self.at(name), data, mode)

    def read(self, name):
        return read(self.at(name))

    def exists(self, name):
        return exists(self.at(name))

    def leftovers(self, folder=None):
        return leftovers(folder or self.tmp)

    def as_user(self, user, command):
        """An OtherUser for this test, made once and closed at its end."""
        key = (user, tuple(command))
        if key not in self.other_users:
            runs = OtherUser(user, command)
            self.addCleanup(runs.close)
            self.other_users[key] = runs
        return self.other_users[key]
