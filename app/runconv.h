// Rules of the command line and the run's outcome that follow from the
// platform (see platform.h).
#pragma once

#include "platform.h"

#include <climits>

// Largest exit status the platform passes on whole as a file count. Where only
// 8 bits pass, 254 is the fatal stop and 255 a failure, and a count of 253 or
// more is reported as 253, so that no count reads as either.
constexpr int EXIT_STATUS_MAX = platform::EXIT_STATUS_BITS >= 32 ? INT_MAX : 253;

// Whether the shell expands wildcards before the tool sees them. Then an
// argument after the first that names an existing entry is most likely part of
// an unquoted specification, and the run stops before touching anything.
constexpr bool GUARD_EXPANDED_ARGS = platform::SHELL_EXPANDS_WILDCARDS;

// Whether the file specification is upper-cased with the switches. Where file
// names are case-sensitive it keeps the case in which it was typed.
constexpr bool UPCASE_SPEC = !platform::CASE_SENSITIVE_NAMES;

// Whether an absolute path begins with '/', the character that also begins a
// switch. Then the file specification is read as a path only: "/tmp/*.txt"
// must not set the tab width. ("/?" and "/H" still ask for the help.)
constexpr bool SLASH_STARTS_PATH = platform::PATH_SEPARATOR == '/';
