// Windows entries for the listing tests: files with the hidden or system
// attribute set.
#include "incw/testfs.h"

#include <windows.h>

#include <cstdio>

namespace {

bool withattr(const std::string &path, DWORD attr)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr || fclose(f) != 0)
        return false;
    if (!SetFileAttributesA(path.c_str(), attr))
        return false;
    DWORD got = GetFileAttributesA(path.c_str());
    return got != INVALID_FILE_ATTRIBUTES && (got & attr) == attr;
}

}  // namespace

bool makehidden(const std::string &path)
{
    return withattr(path, FILE_ATTRIBUTE_HIDDEN);
}

bool makesystem(const std::string &path)
{
    return withattr(path, FILE_ATTRIBUTE_SYSTEM);
}
