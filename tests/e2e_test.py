#!/usr/bin/env python3
"""End-to-end tests: run the built tool as a user would, in temporary folders,
and compare the files it leaves, its standard output and its exit status byte
for byte.

usage: e2e_test.py [--windows] COMMAND...   (e.g. build/debug/app/corvalen, or
       scripts/wine-run build/windows/app/corvalen.exe with --windows)
"""
import os
import resource
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import traceback

WINDOWS = False
TOOL = []
FATAL = 254          # the fatal stop's status as the platform reports it
FAILED = 255         # a run that stopped after touching files
TESTS = []


def test(fn=None, *, posix_only=False):
    def register(f):
        TESTS.append((f, posix_only))
        return f
    return register(fn) if fn else register


class Run:
    def __init__(self, out, status):
        self.out = out
        self.status = status


def run(cwd, *args, preexec=None):
    p = subprocess.run(TOOL + list(args), cwd=cwd, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=120, preexec_fn=preexec)
    out = p.stdout
    if WINDOWS:
        # The C runtime writes the standard output in text mode there.
        out = out.replace(b"\r\n", b"\n")
    return Run(out, p.returncode)


def expect(got, want, what):
    if got != want:
        raise AssertionError(f"{what}:\n  got  {got!r}\n  want {want!r}")


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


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
    ("strip: 3000 bytes cut at 1024", b"x" * 3000 + b"\n", [], b"x" * 1024 + b"\r\n", 1),
    ("/W: 3000 bytes wrapped", b"x" * 3000 + b"\n", ["/W"],
     b"x" * 1024 + b"\r\n" + b"x" * 1024 + b"\r\n" + b"x" * 952 + b"\r\n", 3),
    ("/W: exactly 1024 counts 2", b"y" * 1024 + b"\n", ["/W"], b"y" * 1024 + b"\r\n", 2),
    ("NUL ends what is written", b"ab\0cd\n\0x\n", [], b"ab\r\n", 2),
    ("0xFF ends a discarded rest", b"x" * 1030 + b"\xffnext\n", [], b"x" * 1024 + b"\r\nnext\r\n", 2),
    ("bytes kept as they are", b"\xe9t\xe9\x1a\n", [], b"\xe9t\xe9\x1a\r\n", 1),
]


def make_line_test(name, data, switches, want, lines):
    def t(tmp):
        write(os.path.join(tmp, "a.txt"), data)
        r = run(tmp, "a.txt", *switches)
        full = shown(os.path.join(tmp, "a.txt"))
        bak = shown(os.path.join(tmp, "a.bak"))
        expect(r.out.decode("latin-1"), report(full, bak, lines), "stdout")
        expect(r.status, 1, "status")
        expect(read(os.path.join(tmp, "a.txt")), want, "converted file")
        expect(read(os.path.join(tmp, "a.bak")), data, "backup")
    t.__name__ = "line: " + name
    return t


for case in LINE_CASES:
    test(make_line_test(*case))


@test
def batch_converts_every_match(tmp):
    for n in ("a.txt", "b.txt"):
        write(os.path.join(tmp, n), b"x\ty\n")
    write(os.path.join(tmp, "c.dat"), b"keep\tme\n")
    write(os.path.join(tmp, "old.bak"), b"not listed\n")
    r = run(tmp, "*.txt", "/T=1")
    expect(r.status, 2, "status")
    want = sorted(report(shown(os.path.join(tmp, n + ".txt")), shown(os.path.join(tmp, n + ".bak")), 1)
                  for n in ("a", "b"))
    expect(blocks(r.out), want, "reports")
    for n in ("a", "b"):
        expect(read(os.path.join(tmp, n + ".txt")), b"x y\r\n", n)
    expect(read(os.path.join(tmp, "c.dat")), b"keep\tme\n", "unmatched file")


@test
def old_backup_replaced(tmp):
    write(os.path.join(tmp, "a.txt"), b"new\n")
    write(os.path.join(tmp, "a.bak"), b"older backup\n")
    r = run(tmp, "a.txt")
    expect(r.status, 1, "status")
    expect(read(os.path.join(tmp, "a.bak")), b"new\n", "backup")


@test
def no_match(tmp):
    r = run(tmp, "*.xyz")
    pattern = shown(os.path.join(tmp, "*.XYZ" if WINDOWS else "*.xyz"))
    expect(r.out.decode(), f'Error: No files found matching "{pattern}"\n', "stdout")
    expect(r.status, 1, "status")


@test
def directory_only_spec_takes_every_plain_file(tmp):
    for spec in ("sub/", "sub\\"):
        sub = os.path.join(tmp, "sub")
        shutil.rmtree(sub, ignore_errors=True)
        os.mkdir(sub)
        write(os.path.join(sub, "one.txt"), b"1\n")
        write(os.path.join(sub, "noext"), b"2\n")
        r = run(tmp, spec)
        expect(r.status, 2, spec + " status")
        expect(read(os.path.join(sub, "noext")), b"2\r\n", spec + " file without a dot")
        expect(read(os.path.join(sub, "noext.bak")), b"2\n", spec + " backup")


@test
def subdirectory_typed_with_either_slash(tmp):
    sub = os.path.join(tmp, "sub")
    os.mkdir(sub)
    for spec in ("sub/*.txt", "sub\\*.txt"):
        write(os.path.join(sub, "a.txt"), b"a\tb\n")
        r = run(tmp, spec)
        d = "SUB" if WINDOWS else "sub"
        expect(r.out.decode(), report(d + sep() + "a.txt", d + sep() + "a.bak", 1), spec)
        expect(read(os.path.join(sub, "a.txt")), b"a  b\r\n", spec)


@test
def entries_that_are_not_plain_files_are_skipped(tmp):
    write(os.path.join(tmp, "plain.txt"), b"p\n")
    write(os.path.join(tmp, "ro.txt"), b"r\n")
    os.chmod(os.path.join(tmp, "ro.txt"), 0o444)
    write(os.path.join(tmp, ".hidden.txt"), b"h\n")
    os.mkdir(os.path.join(tmp, "dir.txt"))
    r = run(tmp, "*.txt")
    expect(r.status, 1, "status")
    expect(read(os.path.join(tmp, "ro.txt")), b"r\n", "read-only")
    expect(read(os.path.join(tmp, ".hidden.txt")), b"h\n", "hidden")
    expect(sorted(os.listdir(tmp)), sorted(["plain.txt", "plain.bak", "ro.txt", ".hidden.txt", "dir.txt"]),
           "entries")


@test(posix_only=True)
def fifo_and_dangling_link_skipped(tmp):
    os.mkfifo(os.path.join(tmp, "pipe.txt"))
    os.symlink("missing", os.path.join(tmp, "dangling.txt"))
    r = run(tmp, "*.txt")
    expect(r.status, 1, "status")
    expect(r.out.decode(), f'Error: No files found matching "{tmp}/*.txt"\n', "stdout")


@test
def more_than_2048_files(tmp):
    for i in range(2049):
        write(os.path.join(tmp, f"f{i:04}.txt"), b"x\n")
    r = run(tmp, "*.txt")
    if not WINDOWS:   # Wine cannot report a status whose low byte is 0
        expect(r.status, 255, "status (2048, kept within 8 bits)")
    backups = [n for n in os.listdir(tmp) if n.endswith(".bak")]
    expect(len(backups), 2048, "converted files")


@test
def own_backup_is_never_deleted(tmp):
    # (".bak" alone is a hidden file on both builds, so it is never listed.)
    for name in ("x.BAK", ".bak", "y.bak"):
        write(os.path.join(tmp, name), b"precious\n")
    r = run(tmp, "*")
    expect(r.status, 2, "status")
    for name in ("x.BAK", ".bak", "y.bak"):
        expect(read(os.path.join(tmp, name)), b"precious\n", name)
    for name in ("x.BAK", "y.bak"):
        full = shown(os.path.join(tmp, name))
        if f"Processing: {full}\nError: {full} would be its own backup, skipped\n" not in r.out.decode():
            raise AssertionError(f"no skip message for {name}: {r.out!r}")


@test
def shared_backup_name_keeps_the_first_backup(tmp):
    write(os.path.join(tmp, "a.one"), b"first\n")
    write(os.path.join(tmp, "a.two"), b"second\n")
    r = run(tmp, "a.*")
    expect(r.status, 2, "status")
    converted = [n for n in ("a.one", "a.two") if read(os.path.join(tmp, n)).endswith(b"\r\n")]
    expect(len(converted), 1, "files converted")
    kept = "a.two" if converted == ["a.one"] else "a.one"
    expect(read(os.path.join(tmp, "a.bak")), read(os.path.join(tmp, converted[0])).replace(b"\r\n", b"\n"),
           "backup of the first file")
    expect(read(os.path.join(tmp, kept)) in (b"first\n", b"second\n"), True, "second file untouched")
    if "would replace the backup" not in r.out.decode():
        raise AssertionError(f"no skip message: {r.out!r}")


@test
def specification_too_long(tmp):
    spec = "d" * (5000 if not WINDOWS else 300) + "/*.txt"
    r = run(tmp, spec)
    expect(r.status, 1, "status")
    if not r.out.decode().startswith("Error: File specification too long"):
        raise AssertionError(r.out)


@test(posix_only=True)
def listed_paths_too_long_are_skipped(tmp):
    # A directory whose path leaves room for the pattern but not for the full
    # path of a long name, nor for the backup path of a short one.
    deep = tmp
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
        expect(r.status, 2, "status")
        expect(out.count("Error: Path too long, skipped: "), 1, "full path message")
        expect(out.count("Error: Backup path too long, skipped: "), 1, "backup message")
        expect(sorted(os.listdir(fd)), sorted([long_name, short_name]), "entries untouched")
    finally:
        os.close(fd)


@test
def fatal_stop_keeps_the_backup(tmp):
    data = b"first\n" + b"x" * (1024 + 200000) + b"\nrest\n"
    write(os.path.join(tmp, "a.txt"), data)
    r = run(tmp, "a.txt")
    full = shown(os.path.join(tmp, "a.txt"))
    bak = shown(os.path.join(tmp, "a.bak"))
    want = (f"Processing: {full}\nBacked up:  {full}\r\nAs:         {bak}\r\n"
            "Fatal loop error in d:\\incw\\fgetstrw:fgetstr()\n")
    expect(r.out.decode(), want, "stdout")
    expect(r.status, FATAL, "status")
    expect(read(os.path.join(tmp, "a.bak")), data, "backup")
    expect(read(os.path.join(tmp, "a.txt")), b"first\r\n", "lines written before the stop")


@test(posix_only=True)
def full_disk_rolls_back(tmp):
    data = b"line of text\n" * 20000
    write(os.path.join(tmp, "a.txt"), data)

    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (100000, 100000))

    r = run(tmp, "a.txt", preexec=limit)
    full = os.path.join(tmp, "a.txt")
    expect(r.status, FAILED, "status")
    if not r.out.decode().endswith(f"Error: Can't write {full}\n"):
        raise AssertionError(r.out)
    expect(read(full), data, "file restored")
    expect(os.path.exists(os.path.join(tmp, "a.bak")), False, "backup renamed back")


@test
def backup_path_held_by_a_directory(tmp):
    write(os.path.join(tmp, "a.txt"), b"a\n")
    write(os.path.join(tmp, "b.txt"), b"b\n")
    os.mkdir(os.path.join(tmp, "a.bak"))
    r = run(tmp, "a.txt")
    full = shown(os.path.join(tmp, "a.txt"))
    bak = shown(os.path.join(tmp, "a.bak"))
    expect(r.out.decode(), f"Processing: {full}\nError: Couldn't rename {full} as {bak}\n", "stdout")
    expect(r.status, FAILED, "status")
    expect(read(os.path.join(tmp, "a.txt")), b"a\n", "file untouched")
    expect(os.path.isdir(os.path.join(tmp, "a.bak")), True, "directory kept")


@test(posix_only=True)
def case_of_the_specification_is_kept(tmp):
    write(os.path.join(tmp, "Upper.txt"), b"u\n")
    write(os.path.join(tmp, "upper.txt"), b"l\n")
    r = run(tmp, "U*.txt")
    expect(r.status, 1, "status")
    expect(read(os.path.join(tmp, "Upper.txt")), b"u\r\n", "matched")
    expect(read(os.path.join(tmp, "upper.txt")), b"l\n", "other case untouched")


@test(posix_only=True)
def shell_expanded_wildcard_is_refused(tmp):
    for n in ("a.txt", "b.txt"):
        write(os.path.join(tmp, n), b"x\n")
    r = run(tmp, "a.txt", "b.txt", "/T=4")
    expect(r.status, FAILED, "status")
    if not r.out.decode().startswith("Error: b.txt is an existing file"):
        raise AssertionError(r.out)
    expect(sorted(os.listdir(tmp)), ["a.txt", "b.txt"], "nothing touched")
    r = run(tmp, "*.txt", "/T=4")
    expect(r.status, 2, "quoted pattern")


@test(posix_only=True)
def permission_bits_kept_and_link_target_untouched(tmp):
    write(os.path.join(tmp, "mode.txt"), b"m\n")
    os.chmod(os.path.join(tmp, "mode.txt"), 0o640)
    write(os.path.join(tmp, "target.dat"), b"t\n")
    os.symlink("target.dat", os.path.join(tmp, "link.txt"))
    r = run(tmp, "*.txt")
    expect(r.status, 2, "status")
    expect(stat.S_IMODE(os.stat(os.path.join(tmp, "mode.txt")).st_mode), 0o640, "mode")
    expect(read(os.path.join(tmp, "target.dat")), b"t\n", "link target")
    expect(os.path.islink(os.path.join(tmp, "link.txt")), False, "new regular file")
    expect(read(os.path.join(tmp, "link.txt")), b"t\r\n", "converted through the link")
    expect(os.readlink(os.path.join(tmp, "link.bak")), "target.dat", "the link is the backup")


@test(posix_only=True)
def absolute_specification_is_no_switch(tmp):
    write(os.path.join(tmp, "a.txt"), b"\tx\n")
    r = run(tmp, os.path.join(tmp, "*.txt"))   # /tmp/... begins like /T
    expect(r.status, 1, "status")
    expect(read(os.path.join(tmp, "a.txt")), b"  x\r\n", "tab width stays 2")


@test
def first_argument_is_always_the_specification(tmp):
    write(os.path.join(tmp, "a.txt"), b"\tx\n")
    r = run(tmp, "/T=4", "*.txt")   # "/T=4" is searched as a path
    expect(r.status, 1, "status")
    if not r.out.decode().startswith("Error: No files found matching"):
        raise AssertionError(r.out)
    expect(read(os.path.join(tmp, "a.txt")), b"\tx\n", "untouched")


def main():
    global WINDOWS, TOOL
    args = sys.argv[1:]
    if args and args[0] == "--windows":
        WINDOWS = True
        args = args[1:]
    if not args:
        print(__doc__)
        return 2
    TOOL = [os.path.abspath(a) if os.path.exists(a) else a for a in args]
    passed = failed = skipped = 0
    for fn, posix_only in TESTS:
        name = fn.__name__
        if posix_only and WINDOWS:
            skipped += 1
            continue
        tmp = tempfile.mkdtemp(prefix="corvalen-e2e-")
        tmp = os.path.realpath(tmp)
        try:
            fn(tmp)
            passed += 1
            print(f"ok   {name}")
        except Exception:
            failed += 1
            print(f"FAIL {name}")
            traceback.print_exc(file=sys.stdout)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
