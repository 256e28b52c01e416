// The stop module on POSIX, each case in a child process: which events the
// hooks hear, in which order, and how the child ends.
#include "stop/stops.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace {

int trail = -1;   // the child's end of the pipe the parent reads

// Writes one mark to the trail: async-signal-safe.
void mark(const char *s)
{
    ssize_t w = write(trail, s, strlen(s));
    (void)w;
}

void fileshook(StopEvent e)
{
    mark(e == StopEvent::Ending ? "F" : e == StopEvent::Leaving ? "f<" : "f>");
}

void terminalhook(StopEvent e)
{
    mark(e == StopEvent::Ending ? "T" : e == StopEvent::Leaving ? "t<" : "t>");
}

struct Outcome {
    std::string trail;
    int status = 0;
};

// Runs body in a child; the marks it and its hooks left, and how it ended.
// A child that is still there after body has run reports "." and exits 0.
Outcome inchild(const std::function<void()> &body,
                const std::function<void(pid_t)> &parent = nullptr)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        trail = fds[1];
        body();
        mark(".");
        _exit(0);
    }
    close(fds[1]);
    if (parent)
        parent(pid);
    Outcome out;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.trail.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    waitpid(pid, &out.status, 0);
    return out;
}

bool killedby(int status, int sig)
{
    return WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

void bothhooks()
{
    setstophook(STOP_FILES, fileshook);
    setstophook(STOP_TERMINAL, terminalhook);
}

// Every signal whose default action ends the process, the rare ones too.
TEST(Stops, EveryEndingSignalRunsTheHooksOnceThenEnds)
{
    const int sigs[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,
                        SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM,   SIGTERM,
                        SIGXCPU, SIGXFSZ,   SIGVTALRM, SIGPROF, SIGSYS, SIGPOLL,  SIGSTKFLT,
                        SIGPWR,  SIGRTMIN,  SIGRTMIN + 5, SIGRTMAX};
    for (int sig : sigs) {
        SCOPED_TRACE(strsignal(sig));
        Outcome o = inchild([sig] {
            signal(sig, SIG_DFL);
            bothhooks();
            mark("1");
            kill(getpid(), sig);
            mark("2");
        });
        EXPECT_EQ(o.trail, "1FT");
        EXPECT_TRUE(killedby(o.status, sig)) << std::hex << o.status;
    }
}

TEST(Stops, IgnoredSignalsStayIgnored)
{
    Outcome o = inchild([] {
        signal(SIGTERM, SIG_IGN);
        bothhooks();
        kill(getpid(), SIGTERM);
        struct sigaction sa;
        sigaction(SIGTERM, nullptr, &sa);
        mark(sa.sa_handler == SIG_IGN ? "ign" : "caught");
    });
    EXPECT_EQ(o.trail, "ign.");
    EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0);
}

// A signal that comes while the main flow holds stop requests acts at the
// release, nested holds at the last one.
TEST(Stops, AHeldSignalActsAtTheLastRelease)
{
    Outcome o = inchild([] {
        signal(SIGTERM, SIG_DFL);
        setstophook(STOP_FILES, fileshook);
        holdstops();
        holdstops();
        kill(getpid(), SIGTERM);
        mark("a");
        releasestops();
        mark("b");
        releasestops();
        mark("c");
    });
    EXPECT_EQ(o.trail, "abF");
    EXPECT_TRUE(killedby(o.status, SIGTERM));
}

// A signal sent to another thread is passed on to the main flow, which runs
// the hooks; the other thread goes on until the process ends.
pthread_t mainid;

void markmain(StopEvent)
{
    mark(pthread_equal(pthread_self(), mainid) ? "main" : "other");
}

TEST(Stops, ASignalToAHelperThreadEndsThroughTheMainFlow)
{
    Outcome o = inchild([] {
        signal(SIGTERM, SIG_DFL);
        mainid = pthread_self();
        setstophook(STOP_FILES, markmain);
        pthread_t helper;
        pthread_create(&helper, nullptr, [](void *) -> void * {
            pthread_kill(pthread_self(), SIGTERM);
            for (;;)
                usleep(1000);
        }, nullptr);
        // Waits in a call the thread sanitizer knows, where it lets the
        // signals it holds back in.
        for (;;)
            usleep(1000);
    });
    EXPECT_EQ(o.trail, "main");
    EXPECT_TRUE(killedby(o.status, SIGTERM));
}

// A handler of the caller's runs in between Leaving and Back, and the
// process goes on.
TEST(Stops, TheCallersHandlerRunsAndTheProcessGoesOn)
{
    Outcome o = inchild([] {
        signal(SIGUSR1, [](int) { mark("caller"); });
        bothhooks();
        kill(getpid(), SIGUSR1);
    });
    EXPECT_EQ(o.trail, "f<t<callerf>t>.");
    EXPECT_TRUE(WIFEXITED(o.status));
}

TEST(Stops, AFaultRunsTheHooksAndEndsAtTheInstruction)
{
    Outcome o = inchild([] {
        signal(SIGSEGV, SIG_DFL);
        bothhooks();
        // A page that may not be touched: the store faults.
        void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        *static_cast<volatile int *>(page) = 1;
    });
    EXPECT_EQ(o.trail, "FT");
    EXPECT_TRUE(killedby(o.status, SIGSEGV));
}

// Ctrl+Z: the hooks hand back before the stop and take over again after it,
// each time.
TEST(Stops, StopAndContinue)
{
    Outcome o = inchild(
        [] {
            // A group of its own, whose parent is in another group of the
            // session: the kernel ignores SIGTSTP in an orphaned group, as
            // the test program's own may be when its starter has gone.
            setpgid(0, 0);
            signal(SIGTSTP, SIG_DFL);
            setstophook(STOP_TERMINAL, terminalhook);
            for (int i = 0; i < 2; i++) {
                kill(getpid(), SIGTSTP);
                mark("|");
            }
        },
        [](pid_t pid) {
            for (int i = 0; i < 2; i++) {
                int status;
                ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
                ASSERT_TRUE(WIFSTOPPED(status));
                kill(pid, SIGCONT);
            }
        });
    // SIGCONT's own handler also hears Back once it may run.
    EXPECT_EQ(o.trail, "t<t>t>|t<t>t>|.");
}

// With the last hook gone, the caller's dispositions are back: a handler of
// its own, and the default.
TEST(Stops, TheCallersDispositionsComeBack)
{
    Outcome o = inchild([] {
        void (*own)(int) = [](int) {};
        signal(SIGUSR2, own);
        signal(SIGTERM, SIG_DFL);
        bothhooks();
        setstophook(STOP_FILES, nullptr);
        setstophook(STOP_TERMINAL, nullptr);
        struct sigaction usr2, term;
        sigaction(SIGUSR2, nullptr, &usr2);
        sigaction(SIGTERM, nullptr, &term);
        mark(usr2.sa_handler == own && term.sa_handler == SIG_DFL ? "back" : "ours");
        kill(getpid(), SIGTERM);
    });
    EXPECT_EQ(o.trail, "back");
    EXPECT_TRUE(killedby(o.status, SIGTERM));
}

// A write past the file-size limit fails instead of ending the process, also
// once the hooks are set.
TEST(Stops, AFileSizeLimitMakesWritesFail)
{
    Outcome o = inchild([] {
        signal(SIGXFSZ, SIG_DFL);
        sizelimitfailswrites();
        setstophook(STOP_FILES, fileshook);
        rlimit lim{10, 10};
        setrlimit(RLIMIT_FSIZE, &lim);
        FILE *f = tmpfile();
        ssize_t w = write(fileno(f), "0123456789abcdef", 16);
        w = write(fileno(f), "x", 1);
        mark(w < 0 && errno == EFBIG ? "EFBIG" : "written");
    });
    EXPECT_EQ(o.trail, "EFBIG.");
    EXPECT_TRUE(WIFEXITED(o.status));
}

}  // namespace
