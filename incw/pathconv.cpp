// Path lengths as the system counts them.
#include "incw/pathconv.h"

#include <cstring>

namespace {

// The UTF-16 units that the character starting with byte b takes: none for
// a continuation byte, two for a character beyond U+FFFF. Where the system
// counts bytes, every byte is one.
std::size_t unitsof(unsigned char b)
{
    if (!platform::PATH_UNITS_UTF16)
        return 1;
    if ((b & 0xC0) == 0x80)
        return 0;
    return b >= 0xF0 ? 2 : 1;
}

}  // namespace

// Text that is not UTF-8 (a run of continuation bytes) counts at least one
// character for every PATHCHARBYTES bytes, so that PATHCAP characters always
// fit in PATHROOM bytes.
std::size_t pathunits(const char *s, std::size_t n)
{
    std::size_t units = 0, bytes = 0;
    for (; bytes < n && s[bytes] != '\0'; bytes++)
        units += unitsof(static_cast<unsigned char>(s[bytes]));
    const std::size_t least = (bytes + PATHCHARBYTES - 1) / PATHCHARBYTES;
    return units > least ? units : least;
}

std::size_t pathunits(const char *s)
{
    return s == nullptr ? 0 : pathunits(s, strlen(s));
}

char *copyunits(char *dest, const char *src, std::size_t n, std::size_t units)
{
    std::size_t i = 0, used = 0;
    const std::size_t most = units * PATHCHARBYTES;
    for (; i < n && i < most && src[i] != '\0'; i++) {
        const std::size_t u = unitsof(static_cast<unsigned char>(src[i]));
        if (used + u > units)
            break;
        used += u;
    }
    memcpy(dest, src, i);
    dest[i] = '\0';
    return dest;
}

char *copypath(char *dest, const char *src, std::size_t units)
{
    return copyunits(dest, src, strlen(src), units);
}
