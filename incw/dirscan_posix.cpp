// Directory enumeration on POSIX: readdir over the pattern's directory, names
// matched with wildmatch, attributes derived from stat.
#include "incw/dirscan.h"
#include "incw/dirscan_posix.h"

#include "incw/strhelp.h"
#include "incw/wildmatch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>

struct DirScan {
    DIR *dir;
    char namepattern[PATHROOM];
};

namespace {

// The attributes of the entry name of dir; false when the entry is gone.
bool entryattrs(DIR *dir, const char *name, std::uint32_t *attrs)
{
    int fd = dirfd(dir);
    struct stat st;
    std::uint32_t a = 0;
    if (fstatat(fd, name, &st, 0) == 0) {
        if (S_ISDIR(st.st_mode))
            a |= ATTR_DIRECTORY;
        else if (S_ISREG(st.st_mode))
            a |= ATTR_ARCHIVE;
        else
            a |= ATTR_SYSTEM;
        if ((st.st_mode & S_IWUSR) == 0)
            a |= ATTR_READONLY;
    } else if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // A symlink whose target is missing (or cannot be reached): nothing the
        // tool may convert.
        a |= ATTR_SYSTEM;
    } else {
        return false;
    }
    if (name[0] == '.')
        a |= ATTR_HIDDEN;
    *attrs = a;
    return true;
}

// The search with its first match in entry, or null (closed) when none.
DirScan *started(DirScan *scan, DirEntry *entry);

}  // namespace

DirScan *scanfirst(const char *pattern, DirEntry *entry)
{
    if (pattern == nullptr)
        return nullptr;
    size_t len = strlen(pattern);
    if (len > static_cast<size_t>(PATHCAP))
        return nullptr;

    char dirname[PATHROOM];
    const char *slash = strrchr(pattern, '/');
    if (slash == nullptr) {
        strcpy(dirname, ".");
    } else if (slash == pattern) {
        strcpy(dirname, "/");
    } else {
        copymax(dirname, pattern, static_cast<int>(slash - pattern));
    }

    DirScan *scan = new (std::nothrow) DirScan;
    if (scan == nullptr)
        return nullptr;
    copymax(scan->namepattern, slash != nullptr ? slash + 1 : pattern, PATHCAP);
    scan->dir = opendir(dirname);
    if (scan->dir == nullptr) {
        delete scan;
        return nullptr;
    }
    return started(scan, entry);
}

DirScan *scanfirstat(int dirfd, const char *namepattern, DirEntry *entry)
{
    if (namepattern == nullptr || strlen(namepattern) > static_cast<size_t>(PATHCAP))
        return nullptr;
    DirScan *scan = new (std::nothrow) DirScan;
    if (scan == nullptr)
        return nullptr;
    copymax(scan->namepattern, namepattern, PATHCAP);
    // The stream takes a descriptor of its own, read from the start.
    int fd = dup(dirfd);
    scan->dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (scan->dir == nullptr) {
        if (fd >= 0)
            close(fd);
        delete scan;
        return nullptr;
    }
    rewinddir(scan->dir);
    return started(scan, entry);
}

bool scannext(DirScan *scan, DirEntry *entry)
{
    // readdir signals both the end and an error by null; either ends the search.
    while (const dirent *d = readdir(scan->dir)) {
        if (!wildmatch(scan->namepattern, d->d_name))
            continue;
        if (!entryattrs(scan->dir, d->d_name, &entry->attrs))
            continue;   // removed since it was read
        copymax(entry->name, d->d_name, PATHCAP);
        return true;
    }
    return false;
}

namespace {

DirScan *started(DirScan *scan, DirEntry *entry)
{
    if (!scannext(scan, entry)) {
        scanclose(scan);
        return nullptr;
    }
    return scan;
}

}  // namespace

void scanclose(DirScan *scan)
{
    closedir(scan->dir);
    delete scan;
}
