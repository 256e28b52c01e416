// Stop requests on Windows: Ctrl+C, Ctrl+Break and the console's closing, log
// off and shut down, which the console delivers on a thread of its own while
// the main flow goes on.
//
// A hold is a critical section. A request first says that it is there, then
// waits for the main flow to leave its hold, runs the hooks and never lets
// the main flow hold again: the next hold waits for ever, and the console's
// default handler ends the process. (A critical section is not fair: the main
// flow, leaving and taking it again at once, could keep a waiting request out
// for long. Saying first that it is there closes that door.)
#include "stop/stops.h"

#include <windows.h>

namespace {

StopHook volatile hooks[STOP_SLOTS] = {};
bool handlerin = false;
volatile LONG requested = 0;
LONG holds = 0;   // of the main flow

CRITICAL_SECTION &holdlock()
{
    static CRITICAL_SECTION cs;
    static const bool made = (InitializeCriticalSection(&cs), true);
    (void)made;
    return cs;
}

BOOL WINAPI onstop(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        InterlockedExchange(&requested, 1);
        EnterCriticalSection(&holdlock());
        for (StopHook hook : hooks)
            if (hook != nullptr)
                hook(StopEvent::Ending);
        return FALSE;   // the next handler, or the default one, ends the process
    default:
        return FALSE;
    }
}

bool anyhook()
{
    for (StopHook hook : hooks)
        if (hook != nullptr)
            return true;
    return false;
}

}  // namespace

void setstophook(StopSlot slot, StopHook hook)
{
    holdlock();
    hooks[slot] = hook;
    if (hook != nullptr && !handlerin) {
        handlerin = SetConsoleCtrlHandler(onstop, TRUE) != 0;
    } else if (hook == nullptr && handlerin && !anyhook()) {
        SetConsoleCtrlHandler(onstop, FALSE);
        handlerin = false;
    }
}

void holdstops()
{
    if (holds++ > 0)
        return;
    if (InterlockedCompareExchange(&requested, 0, 0) != 0)
        for (;;)
            Sleep(INFINITE);   // a request is on its way to end the process
    EnterCriticalSection(&holdlock());
}

void releasestops()
{
    if (holds > 0 && --holds == 0)
        LeaveCriticalSection(&holdlock());
}

void sizelimitfailswrites() {}
