"""What the suites that run the built tool share: a fresh temporary folder for
each test, file helpers, what the tool makes of a file with its default
settings, and its exit statuses.

Both builds are served: the Windows build runs under Wine on the same
machine, in the same folders, and its statuses arrive as the ones below.
"""
import os
import shutil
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

