// Directory enumeration: the entries of one directory that match a wildcard
// pattern, one at a time, each as a bare name and Windows attribute bits.
// dirscan_win32.cpp uses the platform's own search and matching;
// dirscan_posix.cpp reads the directory and matches names with wildmatch.
#pragma once

#include "incw/pathconv.h"

#include <cstdint>

// Attribute bits, as Windows defines them.
constexpr std::uint32_t ATTR_READONLY = 0x01;
constexpr std::uint32_t ATTR_HIDDEN = 0x02;
constexpr std::uint32_t ATTR_SYSTEM = 0x04;
constexpr std::uint32_t ATTR_DIRECTORY = 0x10;
constexpr std::uint32_t ATTR_ARCHIVE = 0x20;
constexpr std::uint32_t ATTR_NORMAL = 0x80;

struct DirEntry {
    char name[PATHROOM];   // bare name, no directory
    std::uint32_t attrs;
};

// An open search; its contents are the platform's.
struct DirScan;

// Starts a search for pattern: a path whose last component may hold '*' and
// '?'. Fills entry with the first match and returns the open search, or null
// when nothing matches or the pattern cannot be searched ("." and ".." count
// as entries where the platform delivers them).
//
// On POSIX the pattern splits at its last '/' into the directory (empty: the
// current one) and the name pattern; the attributes are:
//   ATTR_DIRECTORY  a directory, symlinks followed;
//   ATTR_READONLY   the owner's write bit is clear (of the target of a symlink);
//   ATTR_HIDDEN     the name begins with '.';
//   ATTR_SYSTEM     neither regular file nor directory (FIFO, socket, device),
//                   or a symlink whose target is missing;
//   ATTR_ARCHIVE    every regular file, as a file written on Windows carries it.
// A symlink to a regular file is a regular file.
DirScan *scanfirst(const char *pattern, DirEntry *entry);

// Fills entry with the next match; false when none is left or reading fails.
bool scannext(DirScan *scan, DirEntry *entry);

// Ends the search and releases it.
void scanclose(DirScan *scan);
