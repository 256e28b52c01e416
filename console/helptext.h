// The help text that the help screen shows.
#pragma once

// Number of lines in helplines.
constexpr int HELPLINES = 19;

// The help text: line 0 is the title, shown in its own colours; the other
// lines are plain text, empty ones as empty strings. No line holds a tab or
// another control character.
extern const char *const helplines[HELPLINES];
