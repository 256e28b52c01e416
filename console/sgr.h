// The Windows text attribute as a terminal colour sequence (SGR).
#pragma once

// Room for the longest sequence and its NUL.
constexpr int SGR_ROOM = 24;

// Writes into buf the sequence that sets the colours of attr (low 8 bits):
// ESC [ 0 ; fg ; bg m. Windows has blue in bit 0 and red in bit 2, ANSI the
// other way round; the intensity bits give the bright colours 90-97 and
// 100-107. Light grey text (7) and black background (0) are the terminal's own
// default colours (39 and 49), so that attribute 7 is the terminal's normal
// text. Returns buf.
char *attrsgr(int attr, char *buf);
