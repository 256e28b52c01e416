// What the tool tells the user besides its report lines: names shown safely,
// and on the standard error the system's reason for a failure.
#pragma once

#include <string>

// name as it is printed: each byte below 0x20, and 0x7F, shows as '?' (as
// ls -q shows them), so that a name cannot move or colour the terminal or
// forge a line of the report; every other byte is printed as it is.
std::string shown(const char *name);

// After a failure's message on the standard output, its reason on the
// standard error: "corvalen: PATH: <the system's text for code>". The
// standard output is flushed first, so that the two keep their order where
// both go to one place.
void saywhy(const char *path, int code);

// Any other line for the standard error: "corvalen: PATH: text".
void saynote(const char *path, const char *text);

// Whether everything printed so far reached the standard output; when not (a
// full disk, a closed pipe), says so on the standard error.
bool reportwritten();
