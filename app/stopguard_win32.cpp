// Stop requests on Windows: Ctrl+C, Ctrl+Break and the console's closing,
// which the console delivers on a thread of its own.
#include "app/stopguard.h"

#include <windows.h>

namespace {

void (*cleanupfn)() = nullptr;

// Set by a stop request before it waits for the hold: a lock that the main
// flow let go and took again at once would not let the waiting thread in.
volatile LONG requested = 0;

CRITICAL_SECTION &hold()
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
        // Waits until the main flow is at a point where the file in progress
        // is in a known state, and never lets it go on: the next handler, or
        // the console's default one, then ends the process.
        InterlockedExchange(&requested, 1);
        EnterCriticalSection(&hold());
        if (cleanupfn != nullptr)
            cleanupfn();
        return FALSE;
    default:
        return FALSE;
    }
}

}  // namespace

void installstops(void (*cleanup)())
{
    hold();
    cleanupfn = cleanup;
    SetConsoleCtrlHandler(onstop, TRUE);
}

void holdstops()
{
    EnterCriticalSection(&hold());
}

void releasestops()
{
    LeaveCriticalSection(&hold());
}

void stoppoint()
{
    if (InterlockedCompareExchange(&requested, 0, 0) != 0) {
        LeaveCriticalSection(&hold());
        for (;;)
            Sleep(INFINITE);   // the request ends the process
    }
}
