// Directory enumeration on Windows: FindFirstFileA / FindNextFileA, with the
// platform's own matching of names against the pattern.
#include "incw/dirscan.h"

#include "incw/strhelp.h"

#include <windows.h>

#include <new>

// The struct holds only the search handle; scanclose closes that handle and then frees the struct.
struct DirScan {
    HANDLE handle;
};

namespace {

void fill(const WIN32_FIND_DATAA &fd, DirEntry *entry)
{
    copypath(entry->name, fd.cFileName, PATHCAP);
    entry->attrs = fd.dwFileAttributes;
}

}  // namespace

DirScan *scanfirst(const char *pattern, DirEntry *entry)
{
    if (pattern == nullptr)
        return nullptr;
    DirScan *scan = new (std::nothrow) DirScan;
    if (scan == nullptr)
        return nullptr;
    WIN32_FIND_DATAA fd;
    scan->handle = FindFirstFileA(pattern, &fd);
    // With no first match or a refused pattern, the caller gets null and has nothing to close, so
    // the struct is freed here and entry is left unwritten.
    if (scan->handle == INVALID_HANDLE_VALUE) {
        delete scan;
        return nullptr;
    }
    fill(fd, entry);
    return scan;
}

bool scannext(DirScan *scan, DirEntry *entry)
{
    WIN32_FIND_DATAA fd;
    // On failure, including the end of the matches, entry keeps the previous entry and the handle
    // stays open until scanclose.
    if (!FindNextFileA(scan->handle, &fd))
        return false;
    fill(fd, entry);
    return true;
}

void scanclose(DirScan *scan)
{
    FindClose(scan->handle);
    delete scan;
}
