#include "console/sgr.h"

#include <cstdio>

namespace {

// Windows colour bits (blue 1, green 2, red 4) to the ANSI colour number
// (red 1, green 2, blue 4).
int ansicolour(int c)
{
    return ((c & 1) << 2) | (c & 2) | ((c & 4) >> 2);
}

int fgcode(int c)
{
    if (c == 7)
        return 39;
    return (c & 8 ? 90 : 30) + ansicolour(c);
}

int bgcode(int c)
{
    if (c == 0)
        return 49;
    return (c & 8 ? 100 : 40) + ansicolour(c);
}

}  // namespace

char *attrsgr(int attr, char *buf)
{
    snprintf(buf, SGR_ROOM, "\x1b[0;%d;%dm", fgcode(attr & 0x0F), bgcode((attr >> 4) & 0x0F));
    return buf;
}
