// Path conventions of the platform this build is for (see platform.h).
#pragma once

#include "platform.h"

// Most characters a path may hold, its terminating NUL not counted.
// Every path buffer of the tool has room for PATHCAP + 1 bytes.
constexpr int PATHCAP = platform::PATH_CAPACITY;

// The separator the tool appends and normalises to.
constexpr char PATHSEP = platform::PATH_SEPARATOR;

// The other slash, which the tool turns into PATHSEP wherever a user typed it.
constexpr char OTHERSEP = PATHSEP == '/' ? '\\' : '/';

// Whether a colon marks a drive ("C:", "C:FOO.TXT") in the path routines.
// Where it does not, a colon is an ordinary character, and so is a backslash
// in a bare file name.
constexpr bool DRIVES = platform::DRIVE_LETTERS;
