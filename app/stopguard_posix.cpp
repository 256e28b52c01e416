// Stop requests on POSIX: the signals whose default action ends the process.
#include "app/stopguard.h"

#include <csignal>

#include <pthread.h>

namespace {

// Every catchable signal that ends the process by default. SIGXFSZ (a
// file-size limit) is ignored instead: the write then fails, which rolls the
// file back like any other write error.
const int stopsignals[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2,
    SIGXCPU, SIGVTALRM, SIGPROF,
#ifdef SIGPOLL
    SIGPOLL,
#endif
};

void (*cleanupfn)() = nullptr;

// The thread of the main flow, which alone may run the clean-up: it reads the
// main flow's state, which is consistent only while the main flow is
// interrupted.
pthread_t mainthread;

void onstop(int sig)
{
    // A signal sent to a helper thread (the one writing a large file) goes on
    // to the main flow.
    if (!pthread_equal(pthread_self(), mainthread)) {
        pthread_kill(mainthread, sig);
        return;
    }
    if (cleanupfn != nullptr)
        cleanupfn();
    // Let the signal do what it would have done.
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}

}  // namespace

void installstops(void (*cleanup)())
{
    cleanupfn = cleanup;
    mainthread = pthread_self();
    struct sigaction sa = {};
    sa.sa_handler = onstop;
    sigfillset(&sa.sa_mask);   // one stop at a time
    for (int sig : stopsignals) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaction(sig, &sa, nullptr);
    }
    signal(SIGXFSZ, SIG_IGN);
}

void holdstops() {}

void releasestops() {}

void stoppoint() {}
