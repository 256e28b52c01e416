// The line reader: one line of text from a byte stream, with the per-line work
// of the conversion done on the way.
#pragma once

#include <cstdio>

// Dropped bytes of one over-long line at which strip mode gives up.
constexpr long DISCARD_LIMIT = 200000;

// Reads one line from fp into buf (room for cap + 1 bytes, at least 1).
// - A tab becomes tabwidth spaces (no tab stops) when tabwidth > 0, else stays 9;
//   spaces that do not fit are dropped.
// - Every carriage return is dropped; a line feed ends the line and is consumed.
// - At most cap bytes are stored. With strip non-zero the rest of a longer line
//   is read and dropped up to its line feed (or a 0xFF byte, or end of input);
//   with strip 0 it stays in the stream and becomes the next line.
// Result: -1 when end of input came before anything was stored; 10 when the line
// ended (line feed or end of input); 255 when a 0xFF byte ended the discard;
// 0 for a null buffer, or for cap <= 0 without strip; otherwise (wrap mode, buffer
// full) the last byte read, 9 when a tab's spaces filled it.
// A discard reaching DISCARD_LIMIT bytes prints a message and ends the process.
int fgetstr(char *buf, int cap, FILE *fp, int tabwidth, int strip);

// Prints the message of the discard limit's fatal stop on the standard output.
void printloopfatal();
