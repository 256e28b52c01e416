#!/usr/bin/env python3
"""The help screen in a real terminal: the built tool is run in a tmux pane of
80 columns and a chosen height, keys are sent with send-keys, and the screen
(with its colours) is read back with capture-pane.

usage: help_terminal_test.py [--windows] COMMAND... [UNITTEST-OPTIONS]
  e.g. help_terminal_test.py build/debug/app/corvalen
       help_terminal_test.py --windows scripts/wine-run build/windows/app/corvalen.exe
       help_terminal_test.py build/debug/app/corvalen -k rows -v

The arguments up to the first one that begins with "-" are the command that
runs the tool; the rest go to unittest (-k PATTERN runs only the tests whose
names hold PATTERN, -v names every test, -f stops at the first failure).

The Windows build runs under Wine (--windows, implied when the command names
an .exe). Wine's console never reports the grey navigation keys as such (they
arrive as the keypad's), so there only plain keys and Esc are exercised: the
other tests are skipped.

The tests are the test_ methods of HelpScreenTest (unittest). Each tmux server
is private to one test and always killed. Every wait polls the pane until the
expected screen appears, up to a deadline; nothing relies on a fixed delay.
The exit status is non-zero when a test failed.
"""
import itertools
import os
import re
import shlex
import subprocess
import sys
import time
import unittest

from testcli import parse_command_line
from testkit import FolderTest

MORE = "-- More (ESC quits) --"
END = "-- End - ESC to Close --"
TITLE_START = "             Corvalen v2.03"
LINES = 19
WIDTH = 80

WINDOWS = False
TOOL = []
DEADLINE = 20.0          # seconds for any one screen to appear
_servers = itertools.count()

# Colour indices as a terminal numbers them (ANSI order).
BLACK, BLUE, LIGHT_GREY, BRIGHT_WHITE = 0, 4, 7, 15


class Failure(AssertionError):
    """A check of the helpers below failed: unittest counts it as a failure."""


def check(ok, what):
    if not ok:
        raise Failure(what)


if __name__ == "__main__":
    # Read before the tests below are defined: skipIf needs the platform.
    WINDOWS, TOOL, UNITTEST_ARGS = parse_command_line(sys.argv)
    if not TOOL:
        print(__doc__.strip())
        sys.exit(2)
    if WINDOWS:
        DEADLINE = 60.0          # Wine starts slowly the first time


# --- the help text as the tool writes it without a terminal -----------------

def plain_lines(data):
    """The lines of a plain help text; the platform's line ends (and the
    carriage returns the help itself writes) are taken off."""
    text = data.decode("latin-1")
    check(text.endswith("\n"), "the text does not end with a line end: %r" % text[-40:])
    return [line.rstrip("\r") for line in text[:-1].split("\n")]


_text = None


def help_text():
    """The 19 lines of the help, from a run without a terminal; checked once
    against what the layout of the text fixes."""
    global _text
    if _text is None:
        p = run_detached([])
        check(p.returncode == 0, "status %d without a terminal" % p.returncode)
        lines = plain_lines(p.stdout)
        check(len(lines) == LINES, "%d lines instead of %d: %r" % (len(lines), LINES, lines))
        check(lines[0].startswith(TITLE_START) and len(lines[0]) <= 79,
              "title line %r" % lines[0])
        check(lines[4].endswith("\\r\\n"), "line 4 %r" % lines[4])
        check(lines[7] == " Syntax - Corvalen filespec [/switches]", "line 7 %r" % lines[7])
        check(lines[11] == " /TRIM     Trim whitespace from start and end of lines",
              "line 11 %r" % lines[11])
        check(lines[18].startswith(" Website:  "), "line 18 %r" % lines[18])
        for i in (1, 6, 8, 10, 17):
            check(lines[i] == "", "line %d is not empty: %r" % (i, lines[i]))
        _text = lines
    return _text


def run_detached(args, timeout=60):
    """The tool in a session of its own with no terminal at all: no
    controlling terminal, the standard input empty, the output a pipe."""
    try:
        return subprocess.run(TOOL + args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, start_new_session=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        raise Failure("the help without a terminal did not end within %d s" % timeout)


# --- a private tmux server running the tool ----------------------------------

class Pane:
    def __init__(self, rows, workdir):
        self.rows = rows
        self.sock = "corvalen-help-%d-%d" % (os.getpid(), next(_servers))
        self.statusfile = os.path.join(workdir, self.sock + ".status")
        self.env = {k: v for k, v in os.environ.items() if k not in ("TMUX", "TMUX_PANE")}

    def start(self, command):
        # The shell stays after the tool so that its last screen can be read.
        script = '%s; echo "status=$?" > %s; exec sleep 3600' % (
            command, shlex.quote(self.statusfile))
        self.tmux("new-session", "-d", "-x", str(WIDTH), "-y", str(self.rows), "sh", "-c", script)
        size = self.tmux("display-message", "-p", "#{pane_width}x#{pane_height}").strip()
        check(size == "%dx%d" % (WIDTH, self.rows),
              "pane is %s, not %dx%d" % (size, WIDTH, self.rows))

    def tmux(self, *args, ok=True):
        p = subprocess.run(["tmux", "-L", self.sock, "-f", "/dev/null"] + list(args),
                           env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=30)
        if ok and p.returncode != 0:
            raise Failure("tmux %s: %s" % (" ".join(args), p.stderr.decode(errors="replace")))
        return p.stdout.decode("latin-1")

    def kill(self):
        self.tmux("kill-server", ok=False)
        # tmux leaves its socket behind.
        sockdir = os.path.join(self.env.get("TMUX_TMPDIR", "/tmp"), "tmux-%d" % os.getuid())
        try:
            os.unlink(os.path.join(sockdir, self.sock))
        except OSError:
            pass

    def capture(self, colours=False):
        """The visible rows of the pane, padded to its height."""
        # -N keeps trailing spaces, which carry colours too.
        args = ["capture-pane", "-p", "-t", "0"] + (["-e", "-N"] if colours else [])
        p = subprocess.run(["tmux", "-L", self.sock, "-f", "/dev/null"] + args, env=self.env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=30)
        if p.returncode != 0:
            return None          # the pane is gone: the tool has ended
        rows = p.stdout.decode("latin-1").split("\n")
        if rows and rows[-1] == "":
            rows.pop()
        return rows + [""] * (self.rows - len(rows))

    def wait(self, what, pred):
        """Polls the pane until pred(rows) holds; the rows are those of
        capture-pane with their trailing spaces taken off."""
        end = time.monotonic() + DEADLINE
        rows = None
        while time.monotonic() < end:
            rows = self.capture()
            check(rows is not None, "the pane is gone")
            rows = [r.rstrip() for r in rows]
            if pred(rows):
                return rows
            if self.status_text():
                raise Failure("the tool ended (%s) while waiting for %s; the pane shows:\n%s"
                              % (self.status_text(), what, "\n".join("  |" + r for r in rows)))
            time.sleep(0.05)
        raise Failure("no %s within %.0f s; the pane shows:\n%s"
                      % (what, DEADLINE, "\n".join("  |" + r for r in rows or [])))

    def send(self, *keys):
        self.tmux("send-keys", "-t", "0", *keys)

    def send_hex(self, *hexbytes):
        self.tmux("send-keys", "-t", "0", "-H", *hexbytes)

    def status_text(self):
        try:
            with open(self.statusfile) as f:
                return f.read().strip()
        except OSError:
            return ""

    def status(self):
        """The tool's exit status, once the shell around it has written it."""
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end:
            text = self.status_text()
            if text.startswith("status="):
                return int(text[len("status="):])
            time.sleep(0.05)
        raise Failure("the tool did not end within %.0f s; the pane shows:\n%s"
                      % (DEADLINE, "\n".join("  |" + r for r in self.capture() or [])))


def tool_command(args=()):
    return " ".join(shlex.quote(a) for a in TOOL + list(args))


# --- what a screen should show -------------------------------------------------

def prompt_row(rows, prompt):
    """Index of the last row that begins with the prompt, or None."""
    found = None
    for r, row in enumerate(rows):
        if row.startswith(prompt):
            found = r
    return found


def over_prompt(line):
    """A line as it shows when written over a More prompt: lines are not
    padded, so the rest of a longer prompt stays visible behind a short one."""
    return (line + MORE[len(line):]).rstrip() if len(line) < len(MORE) else line


def page(first, last, prompt, at=None):
    """A predicate: lines first..last of the text directly above the prompt
    (and the prompt on row `at` when given). The first line of the page may
    have been written over the previous More prompt."""
    def pred(rows):
        r = prompt_row(rows, prompt)
        if r is None or (at is not None and r != at):
            return False
        n = last - first + 1
        if r < n:
            return False
        text = help_text()
        if rows[r - n] not in (text[first], over_prompt(text[first])):
            return False
        return all(rows[r - n + k] == text[first + k] for k in range(1, n))
    return pred


def end_alone(rows):
    """The end prompt alone on a cleared screen."""
    return rows[0] == END and all(r == "" for r in rows[1:])


def describe(first, last, prompt):
    return "lines %d-%d and the %s prompt" % (first, last, "More" if prompt == MORE else "end")


def wait_page(pane, first, last, prompt, at=None):
    return pane.wait(describe(first, last, prompt), page(first, last, prompt, at))


# --- colours of capture-pane -e -------------------------------------------------

SGR = re.compile(r"\x1b\[([0-9;:]*)m")


def cells(line):
    """The cells of one captured row as (character, foreground, background),
    colours as ANSI indices 0-15 or None for the terminal's default."""
    out = []
    fg = bg = None
    bold = reverse = False
    pos = 0
    while pos < len(line):
        m = SGR.match(line, pos)
        if m:
            params = [int(p) if p else 0 for p in re.split("[;:]", m.group(1))]
            k = 0
            while k < len(params):
                p = params[k]
                if p == 0:
                    fg = bg = None
                    bold = reverse = False
                elif p == 1:
                    bold = True
                elif p == 22:
                    bold = False
                elif p == 7:
                    reverse = True
                elif p == 27:
                    reverse = False
                elif 30 <= p <= 37:
                    fg = p - 30
                elif 90 <= p <= 97:
                    fg = p - 90 + 8
                elif p == 39:
                    fg = None
                elif 40 <= p <= 47:
                    bg = p - 40
                elif 100 <= p <= 107:
                    bg = p - 100 + 8
                elif p == 49:
                    bg = None
                elif p in (38, 48) and k + 2 < len(params) and params[k + 1] == 5:
                    if p == 38:
                        fg = params[k + 2]
                    else:
                        bg = params[k + 2]
                    k += 2
                elif p in (38, 48) and k + 4 < len(params) and params[k + 1] == 2:
                    value = ("rgb",) + tuple(params[k + 2:k + 5])
                    if p == 38:
                        fg = value
                    else:
                        bg = value
                    k += 4
                k += 1
            pos = m.end()
            continue
        if line[pos] == "\x1b":        # another sequence: skip it
            m = re.compile(r"\x1b\[[0-9;:?]*[A-Za-z]").match(line, pos)
            pos = m.end() if m else pos + 1
            continue
        f = fg + 8 if bold and isinstance(fg, int) and fg < 8 else fg
        b = bg
        if reverse:
            f, b = b, f
        out.append((line[pos], f, b))
        pos += 1
    return out


def colours_of(pane, row, first, count):
    rows = pane.capture(colours=True)
    check(rows is not None, "the tool ended")
    c = cells(rows[row])
    check(len(c) >= first + count, "row %d has only %d cells" % (row, len(c)))
    return set((f, b) for _, f, b in c[first:first + count])


# --- keys -------------------------------------------------------------------------

KEYS = {"Home": "Home", "End": "End", "Up": "Up", "Down": "Down",
        "PgUp": "PPage", "PgDn": "NPage", "Esc": "Escape", "Space": "Space",
        "Enter": "Enter"}


def press(pane, key):
    if key in KEYS:
        pane.send(KEYS[key])
    else:
        pane.send("-l", key)     # typed characters


# --- the tests ----------------------------------------------------------------------

GREY_KEYS = "Wine's console reports the grey navigation keys as the keypad's"


class HelpScreenTest(FolderTest):
    """Each test has a fresh temporary folder, self.tmp, for what the pane's
    shell writes."""
    maxDiff = None
    folder_prefix = "corvalen-help-"

    def in_pane(self, rows, body, args=(), redirect=None):
        """Runs body(pane) with the tool started in a fresh pane of the height;
        redirect(command, folder) may wrap the tool's command."""
        command = tool_command(args)
        if redirect is not None:
            command = redirect(command, self.tmp)
        pane = Pane(rows, self.tmp)
        try:
            pane.start(command)
            return body(pane)
        finally:
            pane.kill()

    def check_title_bar(self, pane, row=0):
        got = colours_of(pane, row, 0, 79)
        self.assertEqual(got, {(BRIGHT_WHITE, BLUE)},
                         "title bar colours %r, not bright white on blue" % got)

    def check_end_prompt_colours(self, pane, row):
        got = colours_of(pane, row, 0, len(END))
        self.assertEqual(got, {(BLACK, LIGHT_GREY)},
                         "end prompt colours %r, not black on light grey" % got)

    def test_without_a_terminal(self):
        """No terminal at all: the whole text on the standard output, no wait,
        status 0 -- with no arguments, /? and /h alike."""
        text = help_text()
        for args in ([], ["/?"], ["/h"]):
            with self.subTest(args=args):
                p = run_detached(args)
                self.assertEqual(p.returncode, 0, "%r: status %d" % (args, p.returncode))
                self.assertEqual(plain_lines(p.stdout), text, "%r: another text: %r" % (args, p.stdout[:200]))

    def test_redirected_to_a_file(self):
        """In a terminal but with the standard output sent to a file: the whole
        text in the file, nothing on the screen, no wait, status 0."""
        def redirect(command, work):
            return "%s > %s" % (command, shlex.quote(os.path.join(work, "help.txt")))

        def body(pane):
            status = pane.status()
            self.assertEqual(status, 0, "status %d" % status)
            got = plain_lines(self.read("help.txt"))
            self.assertEqual(got, help_text(), "file holds %r" % got)
            rows = pane.capture() or []
            self.assertFalse(any(MORE in r or END in r for r in rows), "a prompt on the screen")
        self.in_pane(25, body, redirect=redirect)

    def test_one_page_in_25_rows(self):
        def body(pane):
            rows = wait_page(pane, 0, 18, MORE, at=19)
            self.assertTrue(rows[0].startswith(TITLE_START), "title row %r" % rows[0])
            self.check_title_bar(pane)
            # Any other key: the end prompt over the More prompt, in its colours.
            press(pane, "x")
            wait_page(pane, 0, 18, END, at=19)
            self.check_end_prompt_colours(pane, 19)
            # Any key but Esc at the end prompt shows the text again.
            press(pane, "Space")
            wait_page(pane, 0, 18, MORE, at=19)
            press(pane, "Enter")
            wait_page(pane, 0, 18, END, at=19)
            press(pane, "Esc")
            self.assertEqual(pane.status(), 0, "status after Esc at the end prompt")
        self.in_pane(25, body)

    @unittest.skipIf(WINDOWS, GREY_KEYS)
    def test_navigation_in_25_rows(self):
        def body(pane):
            wait_page(pane, 0, 18, MORE, at=19)
            for key in ("End", "Down", "PgDn"):
                press(pane, key)          # at the More prompt: the end prompt alone
                pane.wait("the end prompt alone after %s" % key, end_alone)
                self.check_end_prompt_colours(pane, 0)
                press(pane, "Up" if key == "End" else "Home")   # at the end prompt
                wait_page(pane, 0, 18, MORE, at=19)
            press(pane, "End")
            pane.wait("the end prompt alone", end_alone)
            press(pane, "Down")           # any other key at the end prompt
            wait_page(pane, 0, 18, MORE, at=19)
            press(pane, "Esc")
            self.assertEqual(pane.status(), 0, "status after Esc at the More prompt")
        self.in_pane(25, body)

    def test_pages_of_5_in_7_rows(self):
        """Plain keys page on; any key at the end prompt starts over at line 0."""
        def body(pane):
            wait_page(pane, 0, 4, MORE, at=5)
            self.check_title_bar(pane)
            press(pane, "Space")
            wait_page(pane, 5, 9, MORE)
            press(pane, "q")
            rows = wait_page(pane, 10, 14, MORE)
            # Line 10 is empty: the More prompt it was written over still shows.
            self.assertEqual(rows[prompt_row(rows, MORE) - 5], MORE, "line 10 covered the prompt")
            press(pane, "Enter")
            rows = wait_page(pane, 15, 18, END)
            self.check_end_prompt_colours(pane, prompt_row(rows, END))
            press(pane, "Space")
            wait_page(pane, 0, 4, MORE, at=5)
            press(pane, "Space")
            wait_page(pane, 5, 9, MORE)
            press(pane, "Esc")
            self.assertEqual(pane.status(), 0, "status after Esc at a More prompt")
            rows = [r.rstrip() for r in pane.capture() or []]
            self.assertNotIn(help_text()[13], rows, "lines after the More prompt shown")
        self.in_pane(7, body)

    @unittest.skipIf(WINDOWS, GREY_KEYS)
    def test_navigation_in_7_rows(self):
        def body(pane):
            wait_page(pane, 0, 4, MORE, at=5)
            press(pane, "Space")
            wait_page(pane, 5, 9, MORE)
            press(pane, "PgUp")           # after line 9: back to the first page
            wait_page(pane, 0, 4, MORE, at=5)
            press(pane, "PgDn")
            wait_page(pane, 5, 9, MORE, at=5)
            press(pane, "Down")
            wait_page(pane, 10, 14, MORE, at=5)
            press(pane, "Up")             # after line 14: lines 5-9
            wait_page(pane, 5, 9, MORE, at=5)
            press(pane, "Space")
            wait_page(pane, 10, 14, MORE)
            press(pane, "Home")
            wait_page(pane, 0, 4, MORE, at=5)
            press(pane, "End")            # the last page on a cleared screen
            wait_page(pane, 15, 18, END, at=4)
            press(pane, "Up")             # at the end prompt: passes start at line 10
            wait_page(pane, 10, 14, MORE, at=5)
            press(pane, "Space")
            wait_page(pane, 15, 18, END)
            press(pane, "PgDn")           # other keys keep the start
            wait_page(pane, 10, 14, MORE, at=5)
            press(pane, "End")
            wait_page(pane, 15, 18, END, at=4)
            press(pane, "Home")           # Home at the end prompt: line 0 again
            wait_page(pane, 0, 4, MORE, at=5)
            press(pane, "End")
            wait_page(pane, 15, 18, END, at=4)
            press(pane, "Esc")
            self.assertEqual(pane.status(), 0, "status after Esc at the end prompt")
        self.in_pane(7, body)

    @unittest.skipIf(WINDOWS, "xterm's Home and End sequences are read by the POSIX console layer")
    def test_raw_xterm_home_and_end(self):
        """Home and End as xterm sends them (ESC [ H, ESC [ F)."""
        def body(pane):
            wait_page(pane, 0, 4, MORE, at=5)
            pane.send_hex("1b", "5b", "46")
            wait_page(pane, 15, 18, END, at=4)
            pane.send("Space")
            wait_page(pane, 0, 4, MORE, at=5)
            pane.send("Space")
            wait_page(pane, 5, 9, MORE)
            pane.send_hex("1b", "5b", "48")
            wait_page(pane, 0, 4, MORE, at=5)
            pane.send("Escape")
            self.assertEqual(pane.status(), 0, "status after Esc")
        self.in_pane(7, body)

    def test_three_rows_page_line_by_line(self):
        """A page of one line, after the title and line 1. The More prompt's line
        end comes once a key has arrived, so each prompt waits on the bottom row."""
        def body(pane):
            wait_page(pane, 0, 1, MORE, at=2)
            press(pane, "Space")
            wait_page(pane, 2, 2, MORE, at=2)
            press(pane, "Space")
            wait_page(pane, 2, 3, MORE, at=2)
            press(pane, "Esc")
            self.assertEqual(pane.status(), 0, "status after Esc")
        self.in_pane(3, body)

    @unittest.skipIf(WINDOWS, GREY_KEYS)
    def test_two_rows_page_line_by_line(self):
        """A window too small for a page of its own still pages, a line at a time."""
        def body(pane):
            wait_page(pane, 1, 1, MORE, at=1)
            press(pane, "Space")
            wait_page(pane, 2, 2, MORE, at=1)
            press(pane, "End")
            pane.wait("the end prompt alone", end_alone)
            press(pane, "Space")
            wait_page(pane, 1, 1, MORE, at=1)
            press(pane, "Esc")
            self.assertEqual(pane.status(), 0, "status after Esc")
        self.in_pane(2, body)

    @unittest.skipIf(WINDOWS, "a POSIX session with no terminal to read keys from (setsid)")
    def test_no_console_input(self):
        """Output to the terminal but no terminal to read keys from: the help
        ends at its first prompt, with status 0, instead of waiting for ever."""
        def detach(command, work):
            return "setsid -w %s < /dev/null" % command

        def body(pane):
            self.assertEqual(pane.status(), 0, "status %s" % pane.status_text())
            # The lines the standard output carries are there; the title and
            # the prompt would have needed the console.
            rows = [r.rstrip() for r in pane.capture() or []]
            self.assertEqual(rows[1:19], help_text()[1:], "the text is not on the screen: %r" % rows)
        self.in_pane(25, body, redirect=detach)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + UNITTEST_ARGS)
