// The run's settings and the reading of the command line into them.
#pragma once

#include <cstdint>

struct RunSettings {
    int32_t tabwidth = 2;   // spaces for one tab, 0..20; 0 keeps tabs
    int strip = 1;          // 1: drop the rest of an over-long line; 0: wrap it
    int trim = 0;           // 1: remove tabs and spaces at both ends of each line
};

// The number in a switch's value text: from the first digit, point, plus or
// minus on, read as atoi reads it (sign, then digits). A null text, no such
// character, or no digit after the sign give 0. Values beyond the 32-bit range
// saturate.
int32_t parsenum(const char *s);

enum class ArgsAction { Run, Help };

// Reads argv[1] .. argv[argc-1] into rs in order. Each argument is upper-cased
// in place (ASCII a-z only) before it is tested; the file specification,
// argv[1], keeps its case where file names are case-sensitive, and where an
// absolute path begins with '/' it is tested only for the help switches.
// Returns Help at the first "/?" or "/H" (the arguments after it are not
// looked at).
ArgsAction readargs(int argc, char **argv, RunSettings *rs);
