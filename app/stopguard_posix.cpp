// Stop requests on POSIX: the signals whose default action ends the process.
#include "app/stopguard.h"

#include <csignal>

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

void onstop(int sig)
{
    if (cleanupfn != nullptr)
        cleanupfn();
    // Let the signal do what it would have done.
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}

}  // namespace

void installstops(void (*cleanup)())
{
    cleanupfn = cleanup;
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
