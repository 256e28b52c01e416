// Path conventions of the platform this build is for. The values come from the
// build (CMake sets them once per platform); nothing here tests the platform.
#pragma once

#if !defined(CORVALEN_PATH_CAPACITY) || !defined(CORVALEN_PATH_SEPARATOR) || \
    !defined(CORVALEN_UPCASE_SPEC)
#error "the build must define CORVALEN_PATH_CAPACITY, CORVALEN_PATH_SEPARATOR and CORVALEN_UPCASE_SPEC"
#endif

// Most characters a path may hold, its terminating NUL not counted.
// Every path buffer of the tool has room for PATHCAP + 1 bytes.
constexpr int PATHCAP = CORVALEN_PATH_CAPACITY;

// The separator the tool appends and normalises to.
constexpr char PATHSEP = CORVALEN_PATH_SEPARATOR;

// The other slash, which the listing turns into PATHSEP.
constexpr char OTHERSEP = PATHSEP == '/' ? '\\' : '/';

// Whether the file specification is upper-cased with the switches. Where file
// names are case-sensitive it keeps the case in which it was typed.
constexpr bool UPCASE_SPEC = CORVALEN_UPCASE_SPEC != 0;

// Whether an absolute path begins with '/', the character that also begins a
// switch. Then the file specification is read as a path only: "/tmp/*.txt"
// must not set the tab width. ("/?" and "/H" still ask for the help.)
constexpr bool SLASH_STARTS_PATH = PATHSEP == '/';
