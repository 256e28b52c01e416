// Path conventions of the platform this build is for (see platform.h).
#pragma once

#include "platform.h"

#include <cstddef>

// Most characters a path may hold, its terminating NUL not counted, as the
// system counts them: bytes on POSIX, UTF-16 units on Windows.
constexpr int PATHCAP = platform::PATH_CAPACITY;

// The bytes of UTF-8 text that one character of PATHCAP may take: 3 where a
// character is a UTF-16 unit (a character beyond U+FFFF takes two units and
// four bytes), else 1.
constexpr int PATHCHARBYTES = platform::PATH_UNITS_UTF16 ? 3 : 1;

// The room of every path buffer of the tool: PATHCAP characters and the
// terminating NUL.
constexpr int PATHROOM = PATHCAP * PATHCHARBYTES + 1;

// The characters of the first n bytes of s, as PATHCAP counts them (text that
// is not UTF-8 counts at least one for every PATHCHARBYTES bytes).
std::size_t pathunits(const char *s, std::size_t n);
// The characters of s, as PATHCAP counts them; 0 for null.
std::size_t pathunits(const char *s);

// Copies the first n bytes of src, but at most units characters of it, to
// dest and terminates it, never more than units * PATHCHARBYTES bytes; a
// UTF-8 sequence is never cut in two where characters are units. dest needs
// room for the bytes copied and the NUL.
char *copyunits(char *dest, const char *src, std::size_t n, std::size_t units);
// The same over the whole of src.
char *copypath(char *dest, const char *src, std::size_t units);

// The separator the tool appends and normalises to.
constexpr char PATHSEP = platform::PATH_SEPARATOR;

// The other slash, which the tool turns into PATHSEP wherever a user typed it.
constexpr char OTHERSEP = PATHSEP == '/' ? '\\' : '/';

// Whether a colon marks a drive ("C:", "C:FOO.TXT") in the path routines.
// Where it does not, a colon is an ordinary character, and so is a backslash
// in a bare file name.
constexpr bool DRIVES = platform::DRIVE_LETTERS;
