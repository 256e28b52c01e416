// The console: screen, colours, cursor and keys.
//
// Screen positions are 1-based columns and rows of the whole screen buffer.
// Text attributes are the 8-bit colour attribute of the Windows console:
// foreground in bits 0-3 (blue 0x01, green 0x02, red 0x04, bright 0x08),
// background in bits 4-7 (blue 0x10, green 0x20, red 0x40, bright 0x80).
#pragma once

// Key codes of readkey and waitkey: 1-255 a typed character, 0 or 224 the
// first code of a two-code key whose second code the next readkey returns at
// once, -1 when the console cannot be read. The second codes are those of the
// Windows console's key reader (conio): Shift keeps a key's plain code, Ctrl
// and Alt change it (Alt counts before Ctrl, Ctrl before Shift), and none of
// them is 27 or one of Home, Up, PgUp, End, Down, PgDn with 224.
enum KeyCode {
    KEY_NONE = -1,          // the console cannot be read
    KEY_PREFIX_FN = 0,      // first code of F1-F10, of the keypad's cursor keys
                            // with NumLock off and of Alt with a cursor key
    KEY_BACKSPACE = 8,
    KEY_TAB = 9,            // Shift+Tab too
    KEY_ENTER = 13,
    KEY_ESC = 27,
    KEY_UNMAPPED = '?',     // a typed character with no code of one byte
                            // (from a terminal: one beyond U+00FF)
    KEY_PREFIX_GREY = 224,  // first code of the grey cursor block, F11 and
                            // F12; also the typed character 224 (a-grave)

    // Second codes of the plain keys
    KEY_F1 = 59, KEY_F2, KEY_F3, KEY_F4, KEY_F5,
    KEY_F6, KEY_F7, KEY_F8, KEY_F9, KEY_F10,
    KEY_HOME = 71, KEY_UP = 72, KEY_PGUP = 73, KEY_LEFT = 75, KEY_RIGHT = 77,
    KEY_END = 79, KEY_DOWN = 80, KEY_PGDN = 81, KEY_INS = 82, KEY_DEL = 83,
    KEY_F11 = 133, KEY_F12 = 134,

    // Second codes with modifiers: F1-F10 run on from their F1 code
    KEY_SHIFT_F1 = 84, KEY_CTRL_F1 = 94, KEY_ALT_F1 = 104,
    KEY_SHIFT_F11 = 135, KEY_SHIFT_F12 = 136, KEY_CTRL_F11 = 137,
    KEY_CTRL_F12 = 138, KEY_ALT_F11 = 139, KEY_ALT_F12 = 140,
    KEY_CTRL_LEFT = 115, KEY_CTRL_RIGHT = 116, KEY_CTRL_END = 117,
    KEY_CTRL_PGDN = 118, KEY_CTRL_HOME = 119, KEY_CTRL_PGUP = 132,
    KEY_CTRL_UP = 141, KEY_CTRL_DOWN = 145, KEY_CTRL_INS = 146, KEY_CTRL_DEL = 147,
    KEY_ALT_HOME = 151, KEY_ALT_UP = 152, KEY_ALT_PGUP = 153, KEY_ALT_LEFT = 155,
    KEY_ALT_RIGHT = 157, KEY_ALT_END = 159, KEY_ALT_DOWN = 160, KEY_ALT_PGDN = 161,
    KEY_ALT_INS = 162, KEY_ALT_DEL = 163,
};

// Fills the whole screen buffer with spaces in the current attribute and puts
// the cursor at column 1, row 1.
void clearscreen();

// Rows of the visible window; 0 when the standard output is not the console.
short screenrows();

// Makes attr the current text attribute for all later output.
void settextattr(int attr);

// Cursor column and row, 1-based; 0 when the standard output is not the
// console. A terminal that does not tell where its cursor is gives the start
// of the window's bottom row.
int wherecol();
int whererow();

// Moves the cursor; values below 1 count as 1.
void gotocolrow(int col, int row);

// Throws away waiting keys, shows prompt (when not null or empty) on the
// console, waits for a key, ends the prompt's line and returns the key's first code.
int waitkey(const char *prompt);

// The next key press without echo, waiting for one if need be.
int readkey();

// Non-zero when readkey would return at once; removes nothing.
int keywaiting();

// printf-style output straight to the console, bypassing the standard output.
void conprint(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
