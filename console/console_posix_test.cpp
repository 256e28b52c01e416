// The console layer on a real terminal: each test runs the routines in a child
// process whose controlling terminal is a fresh pseudo-terminal, and plays the
// terminal from the master side: it reads what the child sends and types keys.
#include "console/console.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <utmp.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

#define E "\x1b"

constexpr int GUARD_MS = 10000;   // a child that hangs fails the test after this

// Whether ms milliseconds have passed since the deadline was made.
class Deadline {
public:
    explicit Deadline(int ms) : end(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)) {}
    bool passed() const { return std::chrono::steady_clock::now() >= end; }

private:
    std::chrono::steady_clock::time_point end;
};

int reportfd = -1;   // in the child: where report() writes
int gofd = -1;       // in the child: where waitgo() reads

// Child side: a line for the test to check.
void report(const char *fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    ssize_t w = write(reportfd, buf, static_cast<size_t>(n));
    (void)w;
}

// Child side: waits until the test says go.
void waitgo()
{
    char c;
    ssize_t r = read(gofd, &c, 1);
    (void)r;
}

class Terminal {
public:
    ~Terminal()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (int fd : {master, reports, go})
            if (fd >= 0)
                close(fd);
    }

    // Starts body in a child on a new 80x25 terminal. With stdoutfd >= 0 the
    // child's stdout is that descriptor instead of the terminal.
    void start(void (*body)(), int stdoutfd = -1)
    {
        int rep[2], gop[2];
        ASSERT_EQ(pipe(rep), 0);
        ASSERT_EQ(pipe(gop), 0);
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 80;
        fflush(stdout);
        fflush(stderr);
        int slave;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
        ASSERT_EQ(tcgetattr(master, &own), 0);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(master);
            login_tty(slave);   // new session, the terminal its own and on 0, 1, 2
            close(rep[0]);
            close(gop[1]);
            reportfd = rep[1];
            gofd = gop[0];
            if (stdoutfd >= 0)
                dup2(stdoutfd, STDOUT_FILENO);
            body();
            exit(0);
        }
        close(slave);
        close(rep[1]);
        close(gop[0]);
        reports = rep[0];
        go = gop[1];
    }

    // Starts body in a child of a new session without a controlling
    // terminal; its stdout is the test's.
    void startdetached(void (*body)())
    {
        int rep[2];
        ASSERT_EQ(pipe(rep), 0);
        fflush(stdout);
        fflush(stderr);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(rep[0]);
            setsid();
            reportfd = rep[1];
            body();
            exit(0);
        }
        close(rep[1]);
        reports = rep[0];
    }

    // Reads what the child sent to the terminal until it holds want.
    bool waitfor(const std::string &want)
    {
        Deadline guard(GUARD_MS);
        while (seen.find(want) == std::string::npos && !guard.passed())
            readmaster(10);
        return seen.find(want) != std::string::npos;
    }

    // Waits until the child has the terminal in a mode of its own (no line
    // editing), so that keys typed now are not taken as a line.
    bool waitkeymode()
    {
        for (Deadline guard(GUARD_MS); !guard.passed();) {
            termios t;
            if (tcgetattr(master, &t) != 0)
                return false;
            if (!(t.c_lflag & ICANON))
                return true;
            readmaster(5);
        }
        return false;
    }

    void type(const std::string &keys)
    {
        ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    void letgo() { ASSERT_EQ(write(go, "g", 1), 1); }

    // Reads report lines until there are n of them, for at most waitms.
    std::string reportlines(int n, int waitms = GUARD_MS)
    {
        for (Deadline guard(waitms); countlines() < n && !guard.passed();) {
            pollfd p{reports, POLLIN, 0};
            if (poll(&p, 1, 10) > 0) {
                char buf[256];
                ssize_t r = read(reports, buf, sizeof buf);
                if (r <= 0)
                    break;
                reported.append(buf, static_cast<size_t>(r));
            }
            readmaster(0);
        }
        return reported;
    }

    // Waits for the child to end and reads the rest of its output. A child
    // still running after the guard time fails the test and is killed, so
    // that a hung child never hangs the test.
    int finish()
    {
        int status = -1;
        for (Deadline guard(GUARD_MS); pid > 0;) {
            if (waitpid(pid, &status, WNOHANG) == pid)
                pid = -1;
            else if (guard.passed())
                status = killchild();
            else if (!readmaster(10))
                usleep(10000);
        }
        while (readmaster(200)) {
        }
        drainreports();
        return status;
    }

    pid_t pid = -1;
    int master = -1;
    termios own{};          // the terminal's settings before the child ran
    std::string seen;       // everything the child sent to the terminal
    std::string reported;   // everything the child reported

private:
    int killchild()
    {
        ADD_FAILURE() << "the child did not end within " << GUARD_MS << " ms";
        int status = -1;
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }

    // The reports still in the pipe, up to its end. Whatever else still holds
    // the pipe open is not waited for long.
    void drainreports()
    {
        for (;;) {
            pollfd p{reports, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0)
                return;
            char buf[256];
            ssize_t r = read(reports, buf, sizeof buf);
            if (r <= 0)
                return;
            reported.append(buf, static_cast<size_t>(r));
        }
    }

    int countlines() const
    {
        int n = 0;
        for (char c : reported)
            n += c == '\n';
        return n;
    }

    bool readmaster(int waitms)
    {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, waitms) <= 0)
            return false;
        char buf[512];
        ssize_t r = read(master, buf, sizeof buf);
        if (r <= 0)
            return false;
        seen.append(buf, static_cast<size_t>(r));
        return true;
    }

    int reports = -1;
    int go = -1;
};

// What a run of the child sent to its terminal.
std::string sent(void (*body)())
{
    Terminal t;
    t.start(body);
    int status = t.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return t.seen;
}

TEST(ConsoleScreen, SendsTheEscapesInOrder)
{
    struct Case { const char *what; void (*body)(); const char *want; };
    const Case cases[] = {
        {"colours, reset at exit", [] { settextattr(0x1F); },
         E "[0;97;44m" E "[0m"},
        {"normal colours need no reset", [] { settextattr(0x1F); settextattr(7); },
         E "[0;97;44m" E "[0;39;49m"},
        {"clear screen and scroll-back", [] { clearscreen(); },
         E "[H" E "[2J" E "[3J"},
        {"cursor moves, clamped below 1",
         [] { gotocolrow(10, 3); gotocolrow(0, 0); gotocolrow(-4, 7); gotocolrow(5, -1); },
         E "[3;10H" E "[1;1H" E "[7;1H" E "[1;5H"},
        {"no upper bound", [] { gotocolrow(500, 300); }, E "[300;500H"},
        {"stdout and console text keep their order",
         [] { printf("a"); settextattr(0x70); conprint("b%d", 1); printf("c\n"); conprint("\n"); settextattr(7); },
         "a" E "[0;30;47m" "b1c\r\n\r\n" E "[0;39;49m"},
        {"long console text", [] { conprint("%-600s|", "x"); },
         nullptr},
    };
    for (const Case &c : cases) {
        std::string got = sent(c.body);
        if (c.want)
            EXPECT_EQ(got, c.want) << c.what;
        else
            EXPECT_EQ(got, "x" + std::string(599, ' ') + "|") << c.what;
    }
}

TEST(ConsoleScreen, RowsAreTheWindowHeight)
{
    for (int rows : {25, 13, 3}) {
        Terminal t;
        t.start([] { waitgo(); report("%d\n", screenrows()); });
        winsize ws{};
        ws.ws_row = static_cast<unsigned short>(rows);
        ws.ws_col = 80;
        ASSERT_EQ(ioctl(t.master, TIOCSWINSZ, &ws), 0);
        t.letgo();
        t.finish();
        EXPECT_EQ(t.reported, std::to_string(rows) + "\n");
    }
}

// With stdout on a pipe the screen routines leave both the pipe and the
// terminal alone and report 0; conprint still reaches the terminal.
TEST(ConsoleScreen, RedirectedStdoutIsLeftAlone)
{
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    Terminal t;
    t.start([] {
        settextattr(0x1F);
        clearscreen();
        gotocolrow(3, 4);
        report("%d %d %d\n", screenrows(), wherecol(), whererow());
        conprint("to the console");
        printf("to stdout");
    }, out[1]);
    close(out[1]);
    t.finish();
    char buf[128];
    ssize_t n = read(out[0], buf, sizeof buf);
    close(out[0]);
    EXPECT_EQ(t.reported, "0 0 0\n");
    EXPECT_EQ(t.seen, "to the console");
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "to stdout");
}

TEST(ConsoleScreen, PositionFromTheTerminalsAnswer)
{
    Terminal t;
    t.start([] {
        int col = wherecol();
        int row = whererow();
        report("%d %d %d\n", col, row, readkey());
    });
    ASSERT_TRUE(t.waitfor(E "[6n"));
    t.type("k" E "[7;33R");   // a key typed just before the answer is kept
    t.seen.clear();
    ASSERT_TRUE(t.waitfor(E "[6n"));
    t.type(E "[7;33R");
    t.finish();
    EXPECT_EQ(t.reported, "33 7 107\n");
}

// A terminal that does not answer the position query is asked once. The
// cursor then counts as being at the start of the window's bottom row, so that
// the row above it is the one a prompt at the foot of a full page stands on;
// the answer, should it come late, is dropped rather than taken as a key
// (ESC [ 1 ; 5 R would be Ctrl+F3).
TEST(ConsoleScreen, SilentTerminalIsAskedOnce)
{
    Terminal t;
    t.start([] {
        int col = wherecol();
        int row = whererow();
        report("%d %d %d\n", col, row, wherecol());
        report("%d\n", readkey());
    });
    ASSERT_FALSE(t.reportlines(1).empty());
    ASSERT_TRUE(t.waitkeymode());
    t.type(E "[1;5R" "k");
    int status = t.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(t.reported, "1 25 1\n107\n");
    EXPECT_EQ(t.seen, E "[6n") << "asked once";
}

// Reads keys, reporting each with its second code, until told how many.
void readkeys()
{
    for (;;) {
        int k = readkey();
        if (k == 0 || k == 224)
            report("%d.%d\n", k, readkey());
        else
            report("%d\n", k);
    }
}

TEST(ConsoleKeys, TypedKeysGiveTheirCodes)
{
    struct Case { const char *what; std::string keys[3]; const char *want; };
    const Case cases[] = {
        {"cursor keys", {E "[A", E "OB", E "[5~"}, "224.72\n224.80\n224.73\n"},
        {"Ctrl+C, Enter and Backspace are characters", {"\x03", "\r", "\x7f"}, "3\n13\n8\n"},
        {"lone Esc", {E, "q", E "[1;5A"}, "27\n113\n224.141\n"},
        {"function keys", {E "OP", E "[24~", E "[[E"}, "0.59\n224.134\n0.63\n"},
        {"Shift+F3 and Ctrl+F3 while no position answer is due", {E "[1;2R", E "[1;5R", E "[13;2~"},
         "0.86\n0.96\n0.86\n"},
        {"dropped input is no key", {E "[99~" "a", E "[200~" "b", E "[?6c" "c"}, "97\n98\n99\n"},
        {"a non-ASCII character is one key", {"\xc3\xa9", "\xc3\xa0" "G", "\xe2\x82\xac"},
         "233\n224.71\n63\n"},
    };
    for (const Case &c : cases) {
        Terminal t;
        t.start(readkeys);
        int n = 0;
        for (const std::string &k : c.keys) {
            ASSERT_TRUE(t.waitkeymode()) << c.what;
            t.type(k);
            t.reportlines(++n);
        }
        EXPECT_EQ(t.reported, c.want) << c.what;
        EXPECT_EQ(t.seen, "") << c.what << ": nothing echoed";
    }
}

TEST(ConsoleKeys, SecondCodeIsPendingAndWaiting)
{
    Terminal t;
    t.start([] {
        int first = readkey();
        int waiting = keywaiting() != 0;
        int second = readkey();
        report("%d %d %d %d\n", first, waiting, second, keywaiting() != 0);
    });
    ASSERT_TRUE(t.waitkeymode());
    t.type(E "[6~");
    t.finish();
    EXPECT_EQ(t.reported, "224 1 81 0\n");
}

TEST(ConsoleKeys, TerminalSettingsComeBack)
{
    Terminal t;
    t.start([] {
        report("%d\n", readkey());
        report("%d\n", keywaiting());
        waitgo();
    });
    ASSERT_TRUE(t.waitkeymode());
    t.type("x");
    t.reportlines(2);
    termios after;
    ASSERT_EQ(tcgetattr(t.master, &after), 0);
    t.letgo();
    t.finish();
    EXPECT_EQ(after.c_lflag, t.own.c_lflag);
    EXPECT_EQ(after.c_iflag, t.own.c_iflag);
    EXPECT_EQ(t.reported, "120\n0\n");
}

// A signal during a read ends the process as before, with the terminal back
// in its own mode.
TEST(ConsoleKeys, SignalDuringReadRestoresTerminal)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        Terminal t;
        t.start([] {
            rlimit none{0, 0};
            setrlimit(RLIMIT_CORE, &none);   // SIGQUIT would dump core
            readkey();
            report("read returned\n");
        });
        ASSERT_TRUE(t.waitkeymode());
        kill(t.pid, sig);
        int status = t.finish();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << " status " << std::hex << status;
        termios after;
        ASSERT_EQ(tcgetattr(t.master, &after), 0);
        EXPECT_EQ(after.c_lflag, t.own.c_lflag) << sig;
        EXPECT_EQ(t.reported, "") << sig;
    }
}

// At a waitkey prompt Ctrl+C is the interrupt key, not a character.
TEST(ConsoleKeys, CtrlCAtAPromptEndsTheProcess)
{
    Terminal t;
    t.start([] {
        settextattr(0x17);
        report("%d\n", waitkey("more"));
    });
    ASSERT_TRUE(t.waitfor("more"));
    ASSERT_TRUE(t.waitkeymode());
    t.type("\x03");
    int status = t.finish();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    EXPECT_EQ(t.reported, "");
    termios after;
    ASSERT_EQ(tcgetattr(t.master, &after), 0);
    EXPECT_EQ(after.c_lflag, t.own.c_lflag);
    // The colour reset written by the handler is not checked: the terminal's
    // own flush of output on Ctrl+C may race with it and discard it.
}

// Keys typed before waitkey are thrown away; the prompt, then the line end
// once a key has come, are all that it shows. The key that ends the wait is
// typed again and again until it does, since one typed while waitkey is still
// throwing keys away is lost, as it should be.
TEST(ConsoleKeys, WaitkeyDropsTypedAheadKeys)
{
    struct Case { const char *prompt; const char *shown; };
    const Case cases[] = {
        {"-- More --", "-- More --\r\n"},
        {"", "\r\n"},
        {nullptr, "\r\n"},
    };
    static const char *prompt;
    for (const Case &c : cases) {
        const char *what = c.prompt ? c.prompt : "null";
        prompt = c.prompt;
        Terminal t;
        t.start([] {
            waitgo();
            report("%d\n", waitkey(prompt));
        });
        t.type("xy" E "[A");
        ASSERT_TRUE(t.waitfor("xy")) << "echoed while the terminal is in its own mode";
        t.seen.clear();
        t.letgo();
        ASSERT_TRUE(t.waitkeymode());
        for (int tries = 0; tries < 100 && t.reportlines(1, 100).empty(); tries++)
            t.type(E "[99~z");   // an unknown sequence does not end the wait
        t.finish();
        EXPECT_EQ(t.reported, "122\n") << what;
        // Keys typed after the wait are echoed by the terminal itself.
        while (!t.seen.empty() && t.seen.back() == 'z')
            t.seen.pop_back();
        EXPECT_EQ(t.seen, c.shown) << what;
    }
}

// Without a controlling terminal: no keys, no console text, no waiting.
TEST(ConsoleKeys, NoTerminal)
{
    Terminal t;
    t.startdetached([] {
        conprint("nothing");
        report("%d %d %d\n", readkey(), keywaiting(), waitkey("prompt"));
    });
    int status = t.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(t.reported, "-1 0 -1\n");
}

} // namespace
