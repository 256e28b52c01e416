// Listing of the directory entries that match a wildcard pattern and pass an
// attribute selector.
#pragma once

#include <cstdint>

// An array of heap copies of bare names; unused slots are null.
using FileList = char **;

// Lists into a new array of capacity slots, stored in *list, the bare names of
// the entries that match pattern (a path whose last component may hold '*' and
// '?'; either slash separates) and that selector picks:
// - The class of an entry is its attribute bits, plus 0x08 (plain) when none
//   of read-only 0x01, hidden 0x02, system 0x04 and directory 0x10 is set.
// - A selector holding 0x10 picks directories; any other picks non-directories
//   whose class shares a bit with it (8: plain files).
// - "." and "..", and entries reported with bit 0x08, are never listed.
// A pattern naming a directory with a final separator, or nothing at all, is
// completed with "*.*". Names keep the order of the enumeration.
//
// Result: the number of names stored (at most capacity; the first capacity
// selected entries when there are more), 0 when nothing matches or the pattern
// is longer than a path may be, -1 when memory runs out: *list is null when
// the array itself could not be had, otherwise it keeps the names stored so
// far. The array and its names belong to the caller. Overwrites the namepart
// buffer.
int listfiles(const char *pattern, FileList *list, int capacity, int selector);

struct DirScan;
struct DirEntry;

// The array that listfiles fills: capacity slots (one, empty, when capacity
// is 0 or less), all null; null when memory runs out.
FileList newfilelist(int capacity);

// The second half of listfiles, over a search already started (dirscan.h)
// whose first match is in entry: stores into list (capacity slots) the names
// that the selector picks, by the rules above, and closes the search. The
// result as for listfiles.
int collectnames(DirScan *scan, DirEntry *entry, FileList list, int capacity, int selector);

// Whether listfiles keeps an entry with these attribute bits under selector,
// by the rules above.
bool selectentry(std::uint32_t attrs, int selector);
