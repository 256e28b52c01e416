// The console: screen, colours, cursor and keys.
//
// Screen positions are 1-based columns and rows of the whole screen buffer.
// Text attributes are the 8-bit colour attribute of the Windows console:
// foreground in bits 0-3 (blue 0x01, green 0x02, red 0x04, bright 0x08),
// background in bits 4-7 (blue 0x10, green 0x20, red 0x40, bright 0x80).
//
// Key codes from readkey/waitkey: 1-255 a typed character (Esc 27); 0 or 224
// the first code of a two-code key whose second code the next readkey returns
// at once; -1 when the console cannot be read. Grey navigation keys give 224
// then Home 71, Up 72, PgUp 73, Left 75, Right 77, End 79, Down 80, PgDn 81,
// Ins 82, Del 83; F1-F10 give 0 then 59-68, F11/F12 224 then 133/134.
#pragma once

// Fills the whole screen buffer with spaces in the current attribute and puts
// the cursor at column 1, row 1.
void clearscreen();

// Rows of the visible window; 0 when the standard output is not the console.
short screenrows();

// Makes attr the current text attribute for all later output.
void settextattr(int attr);

// Cursor column and row, 1-based; 0 when the standard output is not the console.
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
