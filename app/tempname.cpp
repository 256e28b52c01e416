// Names of the temporary files a conversion writes.
#include "app/fileops.h"

#include <chrono>
#include <cstdio>
#include <random>

void tempname(char *name)
{
    // xorshift64, seeded once per process: cheap, and never 0 again once it
    // is not 0.
    static std::uint64_t x = 0;
    if (x == 0) {
        std::random_device rd;
        x = (static_cast<std::uint64_t>(rd()) << 32 ^ rd() ^
             static_cast<std::uint64_t>(
                 std::chrono::steady_clock::now().time_since_epoch().count())) |
            1;
    }
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    char tag[7];
    for (int i = 0; i < 6; i++) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        tag[i] = digits[x % 36];
    }
    tag[6] = '\0';
    snprintf(name, TEMPNAME_ROOM, ".corvalen-%s.tmp", tag);
}
