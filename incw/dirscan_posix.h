// Directory enumeration on POSIX over a directory the caller has open.
#pragma once

#include "incw/dirscan.h"

// Starts a search of the directory open as dirfd (which stays the caller's)
// for the entries whose names match namepattern, from its first entry; the
// rest as scanfirst.
DirScan *scanfirstat(int dirfd, const char *namepattern, DirEntry *entry);
