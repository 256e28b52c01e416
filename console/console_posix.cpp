// The console on a POSIX terminal.
//
// /dev/tty stands for the Windows console devices: conprint writes to it and
// readkey / keywaiting read from it, even when stdin or stdout is redirected.
// The screen routines act on the standard output, and only when it is a
// terminal; otherwise they do nothing and screenrows / wherecol / whererow
// give 0. A terminal stdout is made unbuffered, and stdout is flushed before
// anything goes to /dev/tty, so that text, colours and cursor moves keep
// their order.
//
// Sent to stdout:
//   ESC [ 0 ; fg ; bg m        colours of a text attribute (settextattr, sgr.h);
//                              sent again when the process goes on after a stop
//   ESC [ H ESC [ 2 J ESC [ 3 J
//                              cursor home, erase the screen in the current
//                              background, erase the scroll-back (clearscreen)
//   ESC [ row ; col H          move the cursor (gotocolrow)
//   ESC [ 0 m                  default colours, when other colours were left
//                              set: at exit, on a signal that ends the
//                              process, and before a stop
// Sent to /dev/tty:
//   ESC [ 6 n                  ask the cursor position (wherecol, whererow)
//   the text of conprint
//
// Received from /dev/tty: keys, and the answer to ESC [ 6 n (ESC [ row ; col
// R). The sequences understood, and what each gives, are listed at the top of
// keydecode.cpp, beside the code that decodes them. An answer form is taken
// for an answer only while one is due (a query sent and not yet answered);
// otherwise it is a key (ESC [ 1 ; 2 R is Shift+F3) or dropped.
//
// The cursor position: a terminal that leaves a query unanswered within
// POSITION_WAIT_MS is asked no more in this run. From then on the cursor is
// taken to be at the start of the bottom row of the window: where the line
// end after a prompt at the foot of a full page leaves it, so that "one row
// up" is the prompt's row. Its late answer, should it come, is dropped.
//
// Terminal modes: the terminal's own settings stay in force except while a
// key is read. readkey reads in raw mode (no line editing, no echo, no signal
// keys, so Ctrl+C is the character 3, and Enter is 13); keywaiting, the
// position query and the whole of waitkey use a quiet mode that keeps the
// signal keys (Ctrl+C ends the process at a prompt, as on Windows; Ctrl+Z
// stops it) but takes keys one by one without echo. The saved settings are
// put back before returning and at exit.
//
// Signals, while a mode of ours is in force (the stop module, stop/stops.h,
// takes them then, never one that the caller ignores, and its one list says
// which):
//   - a signal that ends the process first puts the terminal's own settings
//     and colours back, then does what it would have done: the caller's
//     handler runs, or the default action takes place (a fault raised by an
//     instruction ends the process at that instruction);
//   - SIGTSTP puts them back before the process stops, and the prompt's mode
//     comes back when it goes on;
//   - SIGCONT applies the prompt's mode again, so that it also comes back
//     after SIGSTOP, which cannot be caught (a shell sets its own settings
//     when a job stops). A process continued in the background then stops on
//     SIGTTOU, as the terminal's job control wants, until it is brought back
//     to the foreground.
#include "console/console.h"
#include "console/confmt.h"
#include "console/keydecode.h"
#include "console/sgr.h"
#include "stop/stops.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr int ESC_WAIT_MS = 100;        // a lone Esc: nothing followed it
constexpr int POSITION_WAIT_MS = 500;   // the terminal's answer to ESC [ 6 n
constexpr long POLL_NS = 50'000'000;    // waitkey tests for a key every 50 ms

// --- The terminal device -------------------------------------------------

int ttyfd = -2;          // /dev/tty: -2 not yet opened, -1 could not be
bool ttygone = false;    // it reported end of input or an error

int tty()
{
    if (ttyfd == -2) {
        ttyfd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (ttyfd < 0)
            ttyfd = -1;
    }
    return ttyfd;
}

bool writeall(int fd, const char *s, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, s, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        s += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

void writetty(const char *text, size_t len)
{
    writeall(ttyfd, text, len);
}

// --- Terminal modes and colours --------------------------------------------
//
// The stop hook uses what is here: only async-signal-safe calls
// (tcsetattr, write).

enum Mode { COOKED, QUIET, RAW };

termios saved;                        // the terminal's own settings
volatile sig_atomic_t mode = COOKED;  // the mode that the routine at work wants
volatile sig_atomic_t applied = 0;    // that mode is set on the terminal
volatile sig_atomic_t coloured = 0;   // colours other than 7 are set on stdout
char colours[SGR_ROOM];               // the sequence of the colours set

termios modesettings(Mode m)
{
    termios t = saved;
    t.c_iflag &= ~(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON);
    t.c_lflag &= ~(ICANON | ECHO | IEXTEN);
    if (m == RAW)
        t.c_lflag &= ~ISIG;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return t;
}

// Sets the mode that the routine at work wants on the terminal. applied is
// set first, so that a signal in between restores rather than misses it.
void applymode()
{
    if (mode == COOKED)
        return;
    termios t = modesettings(static_cast<Mode>(mode));
    applied = 1;
    tcsetattr(ttyfd, TCSANOW, &t);
}

void restoremode()
{
    if (applied) {
        tcsetattr(ttyfd, TCSANOW, &saved);
        applied = 0;
    }
}

void sendcolours(const char *seq)
{
    ssize_t w = write(STDOUT_FILENO, seq, strlen(seq));
    (void)w;
}

// The terminal's default colours, when others are set; coloured still tells
// that they were, so that they can be sent again.
void defaultcolours()
{
    if (coloured)
        sendcolours("\x1b[0m");
}

// --- Stop requests ---------------------------------------------------------
//
// The stop module (stop/stops.h) takes the signals; while a mode of ours is in
// force, this hook gives the terminal back whenever the process ends, stops
// or hands a signal to a handler of the caller's, and applies the mode and
// colours again when it goes on.

void onstop(StopEvent event)
{
    const int saveerrno = errno;
    if (event == StopEvent::Back) {
        applymode();
        if (coloured)
            sendcolours(colours);
    } else {
        restoremode();
        defaultcolours();
    }
    errno = saveerrno;
}

Mode setmode(Mode m);

void atend()
{
    setmode(COOKED);
    if (isatty(STDOUT_FILENO)) {
        fflush(stdout);
        defaultcolours();
        coloured = 0;
    }
}

void atendonce()
{
    static bool registered = false;
    if (!registered)
        registered = atexit(atend) == 0;
}

// Switches the terminal to mode m and returns the mode that was in force.
Mode setmode(Mode m)
{
    Mode prev = static_cast<Mode>(mode);
    if (m == prev || tty() < 0)
        return prev;
    StopHold held;
    if (prev == COOKED) {
        if (tcgetattr(ttyfd, &saved) != 0)
            return prev;
        atendonce();
        setstophook(STOP_TERMINAL, onstop);
    }
    mode = m;
    if (m == COOKED) {
        restoremode();
        setstophook(STOP_TERMINAL, nullptr);
    } else {
        applymode();
    }
    return prev;
}

// --- Bytes from the terminal ---------------------------------------------

unsigned char inq[256];   // read from /dev/tty, not yet taken as keys
int inlen = 0;
timespec lastin;          // when the last of them arrived
int answersdue = 0;       // position queries sent and not yet answered

long msince(const timespec &t)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - t.tv_sec) * 1000 + (now.tv_nsec - t.tv_nsec) / 1'000'000;
}

void dropbytes(int at, int count)
{
    memmove(inq + at, inq + at + count, static_cast<size_t>(inlen - at - count));
    inlen -= count;
}

// Reads what the terminal sends within waitms (-1: until something comes).
// Returns 1 when bytes came, 0 when none did (or the queue is full), -1 when
// the terminal is gone.
int fill(int waitms)
{
    if (ttygone)
        return -1;
    if (inlen == static_cast<int>(sizeof inq))
        return 0;
    pollfd p{ttyfd, POLLIN, 0};
    int r = poll(&p, 1, waitms);
    if (r == 0 || (r < 0 && errno == EINTR))
        return 0;
    ssize_t n = r < 0 ? -1 : read(ttyfd, inq + inlen, sizeof inq - static_cast<size_t>(inlen));
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return 0;
    if (n <= 0) {
        ttygone = true;
        return -1;
    }
    inlen += static_cast<int>(n);
    clock_gettime(CLOCK_MONOTONIC, &lastin);
    return 1;
}

// Nothing more will finish a sequence left unfinished at the end of the queue.
bool nomore()
{
    return ttygone || inlen == static_cast<int>(sizeof inq) || msince(lastin) >= ESC_WAIT_MS;
}

// Takes the item at the front of the queue; used is 0 when none is whole yet.
// An answer to a position query that comes among keys is taken and dropped.
KeyScan takeitem()
{
    ScanState st{false, answersdue > 0};
    KeyScan r = keyscan(inq, inlen, st);
    if (r.used == 0 && inlen > 0 && nomore()) {
        st.timedout = true;
        r = keyscan(inq, inlen, st);
    }
    if (r.used > 0)
        dropbytes(0, r.used);
    if (r.row > 0)
        answersdue--;
    return r;
}

// Whether the queue holds a key that readkey would take without waiting.
bool queuedkey()
{
    ScanState st{nomore(), answersdue > 0};
    int due = answersdue;
    for (int off = 0; off < inlen;) {
        KeyScan r = keyscan(inq + off, inlen - off, st);
        if (r.used == 0)
            return false;
        if (r.first >= 0)
            return true;
        if (r.row > 0)
            st.answerdue = --due > 0;
        off += r.used;
    }
    return false;
}

// The next key, waiting for it; KEY_NONE when the terminal is gone.
int nextkey(int *second)
{
    for (;;) {
        KeyScan r = takeitem();
        if (r.used > 0) {
            if (r.first >= 0) {
                *second = r.second;
                return r.first;
            }
            continue;
        }
        if (ttygone)
            return KEY_NONE;
        long left = ESC_WAIT_MS - msince(lastin);
        fill(inlen == 0 ? -1 : left > 0 ? static_cast<int>(left) : 0);
    }
}

// Takes the first answer to a position query out of the queue, leaving keys.
bool takeposition(int *row, int *col)
{
    const ScanState st{false, true};
    for (int off = 0; off < inlen;) {
        KeyScan r = keyscan(inq + off, inlen - off, st);
        if (r.used == 0)
            return false;
        if (r.row > 0) {
            *row = r.row;
            *col = r.col;
            dropbytes(off, r.used);
            answersdue--;
            return true;
        }
        off += r.used;
    }
    return false;
}

// --- The screen (stdout) --------------------------------------------------

// Whether stdout is a terminal; the first time it is, it becomes unbuffered.
bool screen()
{
    static bool unbuffered = false;
    if (!isatty(STDOUT_FILENO))
        return false;
    if (!unbuffered) {
        fflush(stdout);
        setvbuf(stdout, nullptr, _IONBF, 0);
        unbuffered = true;
    }
    return true;
}

void send(const char *s)
{
    fputs(s, stdout);
    fflush(stdout);
}

bool silent = false;   // a position query went unanswered: none is sent again

// Asks the terminal where the cursor is, waiting at most POSITION_WAIT_MS for
// the answer. Without one, the terminal counts as silent from then on.
bool askposition(int *row, int *col)
{
    if (silent || tty() < 0 || ttygone)
        return false;
    Mode prev = setmode(QUIET);   // the answer must neither echo nor wait for Enter
    bool found = false;
    if (writeall(ttyfd, "\x1b[6n", 4)) {
        answersdue++;
        timespec asked;
        clock_gettime(CLOCK_MONOTONIC, &asked);
        while (!(found = takeposition(row, col))) {
            long left = POSITION_WAIT_MS - msince(asked);
            if (left <= 0 || fill(static_cast<int>(left)) < 0)
                break;
        }
        silent = !found;
    }
    setmode(prev);
    return found;
}

// The cursor position; without an answer, the start of the window's bottom
// row. False when stdout is no terminal or its size is unknown.
bool cursorpos(int *row, int *col)
{
    if (!screen())
        return false;
    if (askposition(row, col))
        return true;
    *row = screenrows();
    *col = 1;
    return *row > 0;
}

int pending = -1;   // the second code of the last two-code key, else -1

}  // namespace

void clearscreen()
{
    if (screen())
        send("\x1b[H\x1b[2J\x1b[3J");
}

short screenrows()
{
    winsize ws;
    if (!screen() || ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0)
        return 0;
    return static_cast<short>(ws.ws_row);
}

void settextattr(int attr)
{
    if (!screen())
        return;
    char sgr[SGR_ROOM];
    attrsgr(attr, sgr);
    {
        StopHold held;   // a stop request may send the colours again
        memcpy(colours, sgr, sizeof colours);
        coloured = (attr & 0xFF) != 0x07;
    }
    send(sgr);
    if (coloured)
        atendonce();
}

int wherecol()
{
    int row, col;
    return cursorpos(&row, &col) ? col : 0;
}

int whererow()
{
    int row, col;
    return cursorpos(&row, &col) ? row : 0;
}

void gotocolrow(int col, int row)
{
    if (!screen())
        return;
    char seq[32];
    snprintf(seq, sizeof seq, "\x1b[%d;%dH", row < 1 ? 1 : row, col < 1 ? 1 : col);
    send(seq);
}

int readkey()
{
    if (pending >= 0) {
        int k = pending;
        pending = -1;
        return k;
    }
    if (tty() < 0)
        return KEY_NONE;
    fflush(stdout);
    Mode prev = setmode(RAW);
    int second = -1;
    int k = nextkey(&second);
    setmode(prev);
    if (k >= 0 && second >= 0)
        pending = second;
    return k;
}

// A terminal that is gone counts as a key waiting: readkey gives -1 at once.
int keywaiting()
{
    if (pending >= 0)
        return 1;
    if (tty() < 0)
        return 0;
    Mode prev = setmode(QUIET);   // typed keys become readable without Enter
    while (fill(0) > 0) {
    }
    setmode(prev);
    return ttygone || queuedkey();
}

int waitkey(const char *prompt)
{
    Mode prev = setmode(QUIET);   // keys pressed while waiting are not echoed
    while (keywaiting() && readkey() >= 0) {
    }
    if (prompt && *prompt)
        conprint("%s", prompt);
    while (tty() >= 0 && !keywaiting()) {
        timespec pause{0, POLL_NS};
        nanosleep(&pause, nullptr);
    }
    conprint("\n");
    int k = readkey();
    setmode(prev);
    return k;
}

void conprint(const char *fmt, ...)
{
    if (tty() < 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    emitformatted(writetty, fmt, ap);
    va_end(ap);
}
