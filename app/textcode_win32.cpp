// Windows: the program runs with the UTF-8 code page (its manifest,
// corvalen.manifest), so the ...A calls take and give file names in UTF-8; the
// console is told to show the output as UTF-8 too while the tool runs.
#include "app/textcode.h"

#include <windows.h>

#include <cstdlib>

namespace {

UINT before = 0;   // the console's output code page, 0 when it was not changed

void restore()
{
    if (before != 0) {
        SetConsoleOutputCP(before);
        before = 0;
    }
}

// A stop request (Ctrl+C, closing the console) ends the process without the
// exit handlers: put the code page back on the way.
BOOL WINAPI onstop(DWORD)
{
    restore();
    return FALSE;   // the next handler, or the default one, ends the process
}

}  // namespace

void useutf8console()
{
    UINT cp = GetConsoleOutputCP();
    if (cp == 0 || cp == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8))
        return;   // no console, or nothing to change
    before = cp;
    atexit(restore);
    SetConsoleCtrlHandler(onstop, TRUE);
}
