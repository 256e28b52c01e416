// The console layer on a real terminal: each test runs the routines in a child
// process whose controlling terminal is a fresh pseudo-terminal, and plays the
// terminal from the master side: it reads what the child sends and types keys.
#include "console/console.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <utmp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

    // Tells the child to go on. A child that is gone already fails the test,
    // but the broken pipe does not end the test process.
    void letgo()
    {
        sigset_t pipeset, before;
        sigemptyset(&pipeset);
        sigaddset(&pipeset, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeset, &before);
        ssize_t w = write(go, "g", 1);
        if (w < 0 && errno == EPIPE) {
            timespec now{0, 0};
            sigtimedwait(&pipeset, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        EXPECT_EQ(w, 1) << "the child is gone";
    }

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

bool ignored(int sig)
{
    struct sigaction sa;
    return sigaction(sig, nullptr, &sa) == 0 && !(sa.sa_flags & SA_SIGINFO) && sa.sa_handler == SIG_IGN;
}

bool isdefault(int sig)
{
    struct sigaction sa;
    return sigaction(sig, nullptr, &sa) == 0 && !(sa.sa_flags & SA_SIGINFO) && sa.sa_handler == SIG_DFL;
}

// Every routine that changes the terminal's mode puts the terminal's own
// settings back and leaves the signals as it found them: SIGINT, which the
// caller ignores, stays ignored, also while the routine waits (it is sent
// then, or typed as Ctrl+C at the prompt), and SIGTERM has its default action
// again. The child reports the routine's result, then whether SIGINT is
// ignored and SIGTERM default.
TEST(ConsoleKeys, TerminalSettingsComeBack)
{
    struct Case {
        const char *what;
        int (*routine)();
        void (*play)(Terminal &t);   // the terminal's part while the routine runs
        const char *want;
    };
    const Case cases[] = {
        {"readkey", readkey,
         [](Terminal &t) { t.waitkeymode(); kill(t.pid, SIGINT); t.type("x"); }, "120 1 1\n"},
        {"keywaiting", keywaiting, [](Terminal &) {}, "0 1 1\n"},
        {"waitkey", [] { return waitkey("more"); },
         [](Terminal &t) { t.waitfor("more"); t.waitkeymode(); t.type("\x03" "x"); }, "120 1 1\n"},
        {"wherecol", wherecol,
         [](Terminal &t) { t.waitfor(E "[6n"); kill(t.pid, SIGINT); t.type(E "[7;33R"); }, "33 1 1\n"},
        {"whererow", whererow,
         [](Terminal &t) { t.waitfor(E "[6n"); kill(t.pid, SIGINT); t.type(E "[7;33R"); }, "7 1 1\n"},
        {"whererow, no answer", whererow,
         [](Terminal &t) { t.waitfor(E "[6n"); kill(t.pid, SIGINT); }, "25 1 1\n"},
    };
    static int (*routine)();
    for (const Case &c : cases) {
        routine = c.routine;   // set before the fork: the child has it
        Terminal t;
        t.start([] {
            signal(SIGINT, SIG_IGN);
            int value = routine();
            report("%d %d %d\n", value, ignored(SIGINT), isdefault(SIGTERM));
            waitgo();
        });
        c.play(t);
        t.reportlines(1);
        termios after;
        ASSERT_EQ(tcgetattr(t.master, &after), 0);
        t.letgo();
        int status = t.finish();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what;
        EXPECT_EQ(t.reported, c.want) << c.what;
        EXPECT_EQ(after.c_lflag, t.own.c_lflag) << c.what;
        EXPECT_EQ(after.c_iflag, t.own.c_iflag) << c.what;
    }
}

// A page that the process cannot touch: writing to it is a real fault.
void fault()
{
    void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile char *>(page) = 1;
}

// A signal during a read ends the process as it would have without the
// console layer, with the terminal back in its own mode. Each signal has its
// default action in the child (the sanitizers put handlers of their own on
// some). The last row is a real fault, raised in the middle of the read by a
// SIGWINCH handler when the test resizes the window.
TEST(ConsoleKeys, SignalDuringReadRestoresTerminal)
{
    std::vector<int> sigs = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                             SIGVTALRM, SIGPROF, SIGPIPE, SIGXCPU, SIGXFSZ, SIGPOLL, SIGSYS,
                             SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGSTKFLT, SIGPWR,
                             SIGRTMIN, SIGRTMAX, 0};
    static int sig;
    for (int s : sigs) {
        sig = s;
        const std::string what = s ? strsignal(s) : "a fault";
        Terminal t;
        t.start([] {
            rlimit none{0, 0};
            setrlimit(RLIMIT_CORE, &none);   // some would dump core
            signal(sig ? sig : SIGSEGV, SIG_DFL);
            if (!sig)
                signal(SIGWINCH, [](int) { fault(); });
            readkey();
            report("read returned\n");
        });
        ASSERT_TRUE(t.waitkeymode()) << what;
        if (s) {
            kill(t.pid, s);
        } else {
            winsize ws{};
            ws.ws_row = 24;
            ws.ws_col = 80;
            ASSERT_EQ(ioctl(t.master, TIOCSWINSZ, &ws), 0);
        }
        int status = t.finish();
        int want = s ? s : SIGSEGV;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == want) << what << ": status " << std::hex << status;
        termios after;
        ASSERT_EQ(tcgetattr(t.master, &after), 0);
        EXPECT_EQ(after.c_lflag, t.own.c_lflag) << what;
        EXPECT_EQ(t.reported, "") << what;
    }
}

// A handler of the caller's runs once the terminal is restored; when it
// returns, the read goes on in its own mode.
TEST(ConsoleKeys, CallersHandlerRunsAndTheReadGoesOn)
{
    Terminal t;
    t.start([] {
        signal(SIGUSR1, [](int) {
            termios now;
            tcgetattr(0, &now);
            report("handled, %s\n", now.c_lflag & ICANON ? "own settings" : "raw");
        });
        report("%d\n", readkey());
    });
    ASSERT_TRUE(t.waitkeymode());
    kill(t.pid, SIGUSR1);
    t.reportlines(1);
    ASSERT_TRUE(t.waitkeymode());
    t.type("x");
    int status = t.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(t.reported, "handled, own settings\n120\n");
    EXPECT_EQ(t.seen, "") << "nothing echoed";
}

// Child side: runs body as an interactive shell runs a job: in a process group
// of its own, in the terminal's foreground, so that the stop key and job
// control act on it. Each time the job stops, the shell takes the terminal
// back, puts its own settings back as shells do, reports "stopped" and
// whether the terminal had them already, and on go brings the job back to
// the foreground and continues it. It ends with the job's exit status.
void runjob(void (*body)())
{
    termios own;
    tcgetattr(0, &own);
    signal(SIGTTOU, SIG_IGN);   // the shell takes the terminal back from the background
    int sync[2];
    if (pipe(sync) != 0)
        exit(90);
    pid_t job = fork();
    if (job == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        signal(SIGTTOU, SIG_DFL);
        setpgid(0, 0);
        close(sync[1]);
        char c;
        ssize_t r = read(sync[0], &c, 1);   // until it has the terminal
        (void)r;
        body();
        exit(0);
    }
    setpgid(job, job);
    tcsetpgrp(0, job);
    close(sync[1]);
    for (;;) {
        int status;
        if (waitpid(job, &status, WUNTRACED) != job)
            exit(91);
        if (!WIFSTOPPED(status))
            exit(WIFEXITED(status) ? WEXITSTATUS(status) : 92);
        tcsetpgrp(0, getpgrp());
        termios now;
        tcgetattr(0, &now);
        tcsetattr(0, TCSANOW, &own);
        report("stopped, %s\n", now.c_lflag == own.c_lflag ? "own settings" : "raw");
        waitgo();
        tcsetpgrp(0, job);
        kill(-job, SIGCONT);
    }
}

// Stopped at a prompt and brought back: the terminal has its own settings
// while the job is stopped, and the prompt's mode once it goes on, so that
// keys are neither echoed nor held back for a line. SIGSTOP cannot be caught:
// the terminal stays as it was until the shell puts its settings back, and
// the mode comes back on SIGCONT all the same.
TEST(ConsoleKeys, StopAndContinueAtAPrompt)
{
    struct Case {
        const char *what;
        void (*job)();
        const char *stopkey;   // typed to stop the job, or
        int sig;               // sent to stop it
        int times;             // stops at the one prompt
        const char *want;
    };
    const Case cases[] = {
        {"Ctrl+Z at a waitkey prompt", [] { report("%d\n", waitkey("more")); }, "\x1a", 0, 1,
         "stopped, own settings\n120\n"},
        {"Ctrl+Z twice at one waitkey prompt", [] { report("%d\n", waitkey("more")); }, "\x1a",
         0, 2, "stopped, own settings\nstopped, own settings\n120\n"},
        {"SIGTSTP during readkey", [] { report("%d\n", readkey()); }, nullptr, SIGTSTP, 1,
         "stopped, own settings\n120\n"},
        {"SIGSTOP during waitkey", [] { report("%d\n", waitkey("more")); }, nullptr, SIGSTOP, 1,
         "stopped, raw\n120\n"},
    };
    static void (*job)();
    for (const Case &c : cases) {
        job = c.job;
        Terminal t;
        t.start([] { runjob(job); });
        ASSERT_TRUE(t.waitkeymode()) << c.what;
        for (int i = 1; i <= c.times; i++) {
            if (c.stopkey)
                t.type(c.stopkey);
            else
                kill(-tcgetpgrp(t.master), c.sig);
            t.reportlines(i);
            t.seen.clear();
            t.letgo();
            EXPECT_TRUE(t.waitkeymode()) << c.what << ": the mode is back after stop " << i;
        }
        t.type("x");
        int status = t.finish();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what;
        EXPECT_EQ(t.reported, c.want) << c.what;
        EXPECT_EQ(t.seen.find('x'), std::string::npos) << c.what << ": x echoed";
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

}  // namespace
