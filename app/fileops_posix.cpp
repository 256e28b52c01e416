// File operations on POSIX systems.
#include "app/fileops.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int removefile(const char *path)
{
    return unlink(path);   // unlink never removes a directory
}

// Link + unlink: never replaces, for file systems without RENAME_NOREPLACE.
static int linkrename(const char *from, const char *to)
{
    if (link(from, to) != 0)
        return -1;
    if (unlink(from) != 0) {
        int saved = errno;
        unlink(to);
        errno = saved;
        return -1;
    }
    return 0;
}

int renamenoreplace(const char *from, const char *to)
{
#ifdef RENAME_NOREPLACE
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return -1;
#endif
    return linkrename(from, to);
}

int currentdir(char *buf, int size)
{
    if (size <= 0)
        return -1;
    if (getcwd(buf, static_cast<size_t>(size)) == nullptr) {
        buf[0] = '\0';
        return -1;
    }
    return 0;
}

int pathexists(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

int keepmode(const char *from, FILE *to)
{
    struct stat st;
    if (stat(from, &st) != 0)
        return -1;
    return fchmod(fileno(to), st.st_mode & 07777);
}
