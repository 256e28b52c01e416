// File operations on Windows.
#include "app/fileops.h"

#include <windows.h>

int removefile(const char *path)
{
    return DeleteFileA(path) ? 0 : -1;   // DeleteFileA never removes a directory
}

int renamenoreplace(const char *from, const char *to)
{
    return MoveFileExA(from, to, 0) ? 0 : -1;   // no MOVEFILE_REPLACE_EXISTING
}

int currentdir(char *buf, int size)
{
    if (size <= 0)
        return -1;
    DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(size), buf);
    if (n == 0 || n >= static_cast<DWORD>(size)) {
        buf[0] = '\0';
        return -1;
    }
    return 0;
}

int pathexists(const char *path)
{
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

int keepmode(const char *, FILE *)
{
    return 0;   // only plain (not read-only) files are converted: nothing to keep
}
