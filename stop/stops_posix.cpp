// Stop requests on POSIX: signals.
//
// The signals taken (listsignals): every one whose default action ends the
// process, SIGTRAP included (a debugger sees its breakpoints before any
// handler does), and SIGTSTP and SIGCONT. SIGKILL and SIGSTOP cannot be
// caught; SIGTTIN and SIGTTOU, which stop a process that uses the terminal
// from the background, are the terminal's job control and are left alone.
//
// A hold defers a signal rather than blocking it: the handler notes it and
// returns, and releasestops raises it again. So a hold costs no system call,
// and a signal held back acts exactly as if it had come at the release.
#include "stop/stops.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

struct Caught {
    int sig;
    struct sigaction before;   // the caller's disposition
    struct sigaction ours;
    bool installed;
};

constexpr int MAXCAUGHT = 80;
Caught caught[MAXCAUGHT];
int ncaught = 0;
sigset_t caughtset;   // every signal taken, blocked while one is handled

std::atomic<StopHook> hooks[STOP_SLOTS];
bool handlersin = false;   // our handlers are in place
pthread_t mainthread;      // the thread that runs the hooks

volatile sig_atomic_t holds = 0;          // holds of the main flow in force
volatile sig_atomic_t pending[NSIG];      // signals held back
volatile sig_atomic_t anypending = 0;
volatile sig_atomic_t ended = 0;          // the hooks have heard Ending

static_assert(std::atomic<StopHook>::is_always_lock_free, "hooks are read in signal handlers");

void addsignal(int sig)
{
    for (int i = 0; i < ncaught; i++)
        if (caught[i].sig == sig)
            return;
    if (ncaught < MAXCAUGHT && sig > 0 && sig < NSIG) {
        caught[ncaught++].sig = sig;
        sigaddset(&caughtset, sig);
    }
}

// The one list of the signals this module takes.
void listsignals()
{
    if (ncaught > 0)
        return;
    sigemptyset(&caughtset);
    const int fixed[] = {
        SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,  SIGFPE,
        SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM,   SIGTERM, SIGXCPU, SIGXFSZ,
        SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGPOLL
        SIGPOLL,
#endif
#ifdef SIGIO
        SIGIO,
#endif
#ifdef SIGSTKFLT
        SIGSTKFLT,
#endif
#ifdef SIGPWR
        SIGPWR,
#endif
#ifdef SIGEMT
        SIGEMT,
#endif
#ifdef SIGLOST
        SIGLOST,
#endif
        SIGTSTP, SIGCONT,
    };
    for (int sig : fixed)
        addsignal(sig);
#ifdef SIGRTMIN
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
        addsignal(sig);
#endif
}

Caught *findcaught(int sig)
{
    for (int i = 0; i < ncaught; i++)
        if (caught[i].sig == sig)
            return &caught[i];
    return nullptr;
}

bool isignored(const struct sigaction &sa)
{
    return !(sa.sa_flags & SA_SIGINFO) && sa.sa_handler == SIG_IGN;
}

// The caller had a handler of its own in place.
bool hashandler(const struct sigaction &sa)
{
    return (sa.sa_flags & SA_SIGINFO) ||
           (sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN);
}

void runhooks(StopEvent event)
{
    for (auto &hook : hooks) {
        StopHook h = hook.load(std::memory_order_relaxed);
        if (h != nullptr)
            h(event);
    }
}

void endhooks()
{
    if (!ended) {
        ended = 1;
        runhooks(StopEvent::Ending);
    }
}

void todefault(int sig)
{
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigaction(sig, &dfl, nullptr);
}

// Lets sig take its default action now (it is blocked while its handler
// runs): the process ends, or stops and this returns once it goes on. Then
// the signal is ours again.
void defaultaction(Caught *c)
{
    todefault(c->sig);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, c->sig);
    raise(c->sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    pthread_sigmask(SIG_BLOCK, &one, nullptr);
    if (c->installed)
        sigaction(c->sig, &c->ours, nullptr);
}

void callcaller(Caught *c, siginfo_t *info, void *context)
{
    if (c->before.sa_flags & SA_SIGINFO)
        c->before.sa_sigaction(c->sig, info, context);
    else
        c->before.sa_handler(c->sig);
}

// A fault that an instruction raised: returning runs the instruction again.
bool isfault(const siginfo_t *info)
{
    bool faultsig = info->si_signo == SIGSEGV || info->si_signo == SIGBUS ||
                    info->si_signo == SIGILL || info->si_signo == SIGFPE;
    return faultsig && info->si_code > 0;   // not sent by kill, raise or sigqueue
}

void act(Caught *c, siginfo_t *info, void *context)
{
    if (hashandler(c->before)) {
        runhooks(StopEvent::Leaving);
        callcaller(c, info, context);
        runhooks(StopEvent::Back);
    } else if (c->sig == SIGCONT) {
        runhooks(StopEvent::Back);   // the process already goes on
    } else if (c->sig == SIGTSTP) {
        runhooks(StopEvent::Leaving);
        defaultaction(c);
        runhooks(StopEvent::Back);
    } else {
        endhooks();
        defaultaction(c);   // ends the process
    }
}

void onsignal(int sig, siginfo_t *info, void *context)
{
    const int saved = errno;
    Caught *c = findcaught(sig);
    if (c == nullptr) {
        // not one of ours
    } else if (isfault(info) && !hashandler(c->before)) {
        // Wherever it happens: the state the hooks act on is the main flow's
        // last consistent one, and returning to the instruction would loop.
        endhooks();
        todefault(sig);
        c->installed = false;
    } else if (!pthread_equal(pthread_self(), mainthread)) {
        pthread_kill(mainthread, sig);
    } else if (holds > 0) {
        pending[sig] = 1;
        anypending = 1;
    } else {
        act(c, info, context);
    }
    errno = saved;
}

void installhandlers()
{
    listsignals();
    for (int i = 0; i < ncaught; i++) {
        Caught &c = caught[i];
        c.installed = false;
        if (sigaction(c.sig, nullptr, &c.before) != 0 || isignored(c.before))
            continue;   // the caller's ignored signals stay ignored
        memset(&c.ours, 0, sizeof c.ours);
        c.ours.sa_sigaction = onsignal;
        c.ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
        c.ours.sa_mask = caughtset;
        c.installed = sigaction(c.sig, &c.ours, nullptr) == 0;
    }
    handlersin = true;
}

void removehandlers()
{
    for (int i = 0; i < ncaught; i++)
        if (caught[i].installed) {
            caught[i].installed = false;
            sigaction(caught[i].sig, &caught[i].before, nullptr);
        }
    handlersin = false;
}

bool anyhook()
{
    for (auto &hook : hooks)
        if (hook.load() != nullptr)
            return true;
    return false;
}

}  // namespace

void setstophook(StopSlot slot, StopHook hook)
{
    hooks[slot].store(hook);
    if (hook != nullptr && !handlersin) {
        mainthread = pthread_self();
        installhandlers();
    } else if (hook == nullptr && handlersin && !anyhook()) {
        removehandlers();
    }
}

void holdstops()
{
    holds = holds + 1;
}

void releasestops()
{
    if (holds <= 0)
        return;
    holds = holds - 1;
    if (holds > 0 || !anypending)
        return;
    anypending = 0;
    for (int sig = 1; sig < NSIG; sig++)
        if (pending[sig]) {
            pending[sig] = 0;
            raise(sig);
        }
}

void sizelimitfailswrites()
{
    listsignals();
    struct sigaction ign;
    memset(&ign, 0, sizeof ign);
    ign.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ign, nullptr);
    if (Caught *c = findcaught(SIGXFSZ)) {
        c->before = ign;
        c->installed = false;
    }
}
