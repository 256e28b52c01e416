"""The command line the test suites share: [--windows] COMMAND... [UNITTEST-OPTIONS].

The arguments up to the first one that begins with "-" are the command that
runs the tool; the rest go to unittest (-k PATTERN, -v, -f). --windows (implied
by a command that names an .exe) says the command runs the Windows build.
"""
import os


def parse_command_line(argv):
    """(--windows given or implied, the tool's command, the arguments left for unittest)."""
    args = argv[1:]
    windows = args[:1] == ["--windows"]
    if windows:
        args = args[1:]
    n = 0
    while n < len(args) and not args[n].startswith("-"):
        n += 1
    command, rest = args[:n], args[n:]
    if rest[:1] == ["--"]:
        rest = rest[1:]
    tool = [os.path.abspath(a) if os.path.exists(a) else a for a in command]
    if any(a.lower().endswith(".exe") for a in tool):
        windows = True
    return windows, tool, rest
