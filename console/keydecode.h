// Key codes of the console layer (KeyCode in console.h), worked out from what
// the keyboard sends.
//
// Two sources feed the same codes: the Windows console gives key events with a
// scan code and modifier flags (keycodes), a terminal gives bytes and escape
// sequences (keyscan). Both are pure functions so that they can be tested
// without a console.
#pragma once

// Modifiers held with a key.
enum { KMOD_SHIFT = 1, KMOD_ALT = 2, KMOD_CTRL = 4 };

// The two codes of the key with this Windows scan code. For the cursor block
// and F1-F10 the scan code is the key's plain second code (KEY_HOME, KEY_F1,
// ...); F11 and F12 have the scan codes 87 and 88. grey is the separate cursor
// block (first code 224) rather than the numeric keypad with NumLock off
// (first code 0); it only matters for the cursor keys. Returns the first code
// (0 or 224) and sets *second; returns -1 when the scan code is no two-code
// key (Shift alone, keypad 5, or Alt with a keypad key, which the console
// keeps for typing character codes).
int keycodes(int scan, bool grey, int mods, int *second);

// One item taken from the front of the bytes read from a terminal.
struct KeyScan {
    int used;    // bytes the item takes; 0: the bytes begin an unfinished item
    int first;   // key code, or -1 when the bytes are dropped
    int second;  // second code of a two-code key, else -1
    int row;     // a cursor position report (ESC [ row ; col R), else 0
    int col;
};

// What the reader knows besides the bytes.
struct ScanState {
    // No byte has followed the last one within the short wait that tells a
    // lone Esc from the start of a sequence: the result then never asks for
    // more bytes (used > 0 when n > 0).
    bool timedout;
    // A cursor position query (ESC [ 6 n) has been sent and its answer has
    // not come: ESC [ row ; col R is then that answer. Otherwise those bytes
    // are a key (ESC [ 1 ; 2 R is Shift+F3) or dropped.
    bool answerdue;
};

// Decodes the item at the front of buf[0..n).
KeyScan keyscan(const unsigned char *buf, int n, ScanState st);
