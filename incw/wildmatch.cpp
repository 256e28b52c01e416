// Wildcard matching with '*' and '?', no brackets, no escapes.
#include "incw/wildmatch.h"

#include <cstring>

bool wildmatch(const char *pattern, const char *name)
{
    if (pattern == nullptr || name == nullptr)
        return false;
    // A bare directory is completed with "*.*", which on Windows lists every
    // name, also those without a dot: read it as "*".
    if (strcmp(pattern, "*.*") == 0)
        return true;

    // Greedy scan that backtracks only to the most recent star: each star
    // retries with one more name character, so the cost stays at most
    // pattern length times name length.
    const char *p = pattern;
    const char *n = name;
    const char *starp = nullptr;   // pattern just after the last star seen
    const char *starn = nullptr;   // name position that star currently ends at
    while (*n != '\0') {
        if (*p == '*') {
            starp = ++p;
            starn = n;
        } else if (*p != '\0' && (*p == '?' || *p == *n)) {
            p++;
            n++;
        } else if (starp != nullptr) {
            p = starp;
            n = ++starn;
        } else {
            return false;
        }
    }
    while (*p == '*')
        p++;
    return *p == '\0';
}
