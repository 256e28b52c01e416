// The console on Windows, through the kernel32 console operations.
//
// The screen routines work on the screen buffer behind the standard output,
// asked for with GetStdHandle(STD_OUTPUT_HANDLE) on every call; when the
// standard output is no console they fail quietly (0 for the queries). The
// key routines and conprint work on the console devices "CONIN$" and
// "CONOUT$", opened on first use and kept open, so they reach the keyboard and
// the screen even when the standard input or output is redirected.
//
// Keys are read as input events, one at a time, with the input mode set to 0
// (no line input, no echo, no processed input: Ctrl+C is the character 3)
// only while a key is read. A key press with a character gives the character;
// one without gives a pair of codes found by scan code, enhanced flag and
// modifiers (keycodes in keydecode.cpp), whose second code the next readkey
// returns at once. Key releases, other events and keys without codes are
// skipped.
#include "console/console.h"
#include "console/confmt.h"
#include "console/keydecode.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr DWORD POLL_MS = 50;   // waitkey tests for a key this often

int pending = -1;          // the second code of the last two-code key
HANDLE conin = nullptr;    // "CONIN$": nullptr until first used
HANDLE conout = nullptr;   // "CONOUT$"

// Opens a console device on first use; INVALID_HANDLE_VALUE stays a failure.
HANDLE opendevice(HANDLE *slot, const char *name, DWORD access)
{
    if (*slot == nullptr)
        *slot = CreateFileA(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    return *slot;
}

HANDLE input() { return opendevice(&conin, "CONIN$", GENERIC_READ | GENERIC_WRITE); }

HANDLE output() { return opendevice(&conout, "CONOUT$", GENERIC_WRITE); }

// The first code of the key that an input event gives, or -1 when it gives
// none; *second is the second code of a two-code key, else -1.
int eventkey(const INPUT_RECORD &ev, int *second)
{
    *second = -1;
    if (ev.EventType != KEY_EVENT || !ev.Event.KeyEvent.bKeyDown)
        return -1;
    const KEY_EVENT_RECORD &k = ev.Event.KeyEvent;
    unsigned char ch = static_cast<unsigned char>(k.uChar.AsciiChar);
    if (ch != 0)
        return ch;
    // Esc types the character 27; some consoles (Wine's in a terminal) report
    // the key press without it.
    if (k.wVirtualKeyCode == VK_ESCAPE)
        return KEY_ESC;
    DWORD state = k.dwControlKeyState;
    int mods = (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED) ? KMOD_ALT : 0) |
               (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED) ? KMOD_CTRL : 0) |
               (state & SHIFT_PRESSED ? KMOD_SHIFT : 0);
    return keycodes(k.wVirtualScanCode, (state & ENHANCED_KEY) != 0, mods, second);
}

bool bufferinfo(CONSOLE_SCREEN_BUFFER_INFO *info)
{
    return GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), info) != 0;
}

// One pause of the key poll. It waits on the input handle rather than only
// sleeping: some consoles (Wine's in a terminal) start reading the keyboard only
// once a reader waits on the handle. When the handle is signalled by events that
// give no key (focus, mouse, key releases), the sleep keeps the 50 ms pace.
void pollpause(HANDLE in)
{
    if (WaitForSingleObject(in, POLL_MS) == WAIT_OBJECT_0 && !keywaiting())
        Sleep(POLL_MS);
}

// One character at a time, as the console's own character output expects.
void writeconsole(const char *text, size_t len)
{
    for (size_t i = 0; i < len; i++) {
        DWORD written;
        WriteConsoleA(conout, text + i, 1, &written, nullptr);
    }
}

}  // namespace

void clearscreen()
{
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(out, &info))
        return;
    DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    COORD origin{0, 0};
    DWORD done;
    FillConsoleOutputCharacterA(out, ' ', cells, origin, &done);
    if (GetConsoleScreenBufferInfo(out, &info))
        FillConsoleOutputAttribute(out, info.wAttributes, cells, origin, &done);
    SetConsoleCursorPosition(out, origin);
}

short screenrows()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!bufferinfo(&info))
        return 0;
    return static_cast<short>(info.srWindow.Bottom - info.srWindow.Top + 1);
}

void settextattr(int attr)
{
    SetConsoleTextAttribute(GetStdHandle(STD_OUTPUT_HANDLE), static_cast<WORD>(attr));
}

int wherecol()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    return bufferinfo(&info) ? info.dwCursorPosition.X + 1 : 0;
}

int whererow()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    return bufferinfo(&info) ? info.dwCursorPosition.Y + 1 : 0;
}

void gotocolrow(int col, int row)
{
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    int x = col - 1 < 0 ? 0 : col - 1;
    int y = row - 1 < 0 ? 0 : row - 1;
    if (out == INVALID_HANDLE_VALUE)
        return;
    SetConsoleCursorPosition(out, COORD{static_cast<SHORT>(x), static_cast<SHORT>(y)});
}

int readkey()
{
    if (pending >= 0) {
        int k = pending;
        pending = -1;
        return k;
    }
    HANDLE in = input();
    if (in == INVALID_HANDLE_VALUE)
        return KEY_NONE;
    DWORD mode = 0;
    bool gotmode = GetConsoleMode(in, &mode) != 0;
    SetConsoleMode(in, 0);
    int key = KEY_NONE;
    for (;;) {
        INPUT_RECORD ev;
        DWORD n = 0;
        if (!ReadConsoleInputA(in, &ev, 1, &n) || n == 0)
            break;
        int second;
        int first = eventkey(ev, &second);
        if (first < 0)
            continue;
        pending = second;
        key = first;
        break;
    }
    if (gotmode)
        SetConsoleMode(in, mode);
    return key;
}

int keywaiting()
{
    if (pending >= 0)
        return 1;
    HANDLE in = input();
    if (in == INVALID_HANDLE_VALUE)
        return 0;
    DWORD count = 0;
    if (!GetNumberOfConsoleInputEvents(in, &count) || count == 0)
        return 0;
    std::vector<INPUT_RECORD> events(count);
    DWORD got = 0;
    if (!PeekConsoleInputA(in, events.data(), count, &got))
        return 0;
    for (DWORD i = 0; i < got; i++) {
        int second;
        if (eventkey(events[i], &second) >= 0)
            return 1;
    }
    return 0;
}

// Without console input the wait would never end: the line end is written
// and readkey gives KEY_NONE at once.
int waitkey(const char *prompt)
{
    while (keywaiting() && readkey() >= 0) {
    }
    if (prompt && *prompt)
        conprint("%s", prompt);
    while (!keywaiting() && input() != INVALID_HANDLE_VALUE)
        pollpause(input());
    conprint("\n");
    return readkey();
}

void conprint(const char *fmt, ...)
{
    if (output() == INVALID_HANDLE_VALUE)
        return;
    va_list ap;
    va_start(ap, fmt);
    emitformatted(writeconsole, fmt, ap);
    va_end(ap);
}
