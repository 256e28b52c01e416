// POSIX entries for the listing tests: hidden by its name, system as a FIFO.
#include "incw/testfs.h"

#include <sys/stat.h>

#include <cstdio>

bool makehidden(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "wb");
    return f != nullptr && fclose(f) == 0;
}

bool makesystem(const std::string &path)
{
    return mkfifo(path.c_str(), 0644) == 0;
}
