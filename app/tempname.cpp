// Names of the temporary files a conversion writes.
#include "app/fileops.h"

#include <cstdio>

void tempname(char *name, std::uint64_t *state)
{
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    char tag[7];
    std::uint64_t x = *state;
    for (int i = 0; i < 6; i++) {
        // xorshift64: cheap, and never 0 again once it is not 0.
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        tag[i] = digits[x % 36];
    }
    tag[6] = '\0';
    *state = x;
    snprintf(name, TEMPNAME_ROOM, ".corvalen-%s.tmp", tag);
}
