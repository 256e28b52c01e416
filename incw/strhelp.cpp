// Small string routines the rest of the tool is built on.
#include "incw/strhelp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

char *copymax(char *dest, const char *src, int n)
{
    if (dest == nullptr)
        return nullptr;
    if (src == nullptr)
        return dest;
    int i = 0;
    // For n of zero or less the loop copies nothing but the terminator is still written, so dest
    // always takes at least one byte.
    while (i < n && src[i] != '\0') {
        dest[i] = src[i];
        i++;
    }
    dest[i] = '\0';
    return dest;
}

void fatalexit(const char *msg, int status)
{
    if (msg != nullptr && msg[0] != '\0')
        fputs(msg, stdout);   // callers pass plain text: same bytes as printf(msg)
    exit(status);
}

char *appendchar(char *s, char c)
{
    size_t len = strlen(s);
    // Two bytes are written: c over the old terminator and a NUL after it. When c is NUL, both are
    // NUL.
    s[len] = c;
    s[len + 1] = '\0';
    return s;
}

char *newstr(char **slot, const char *s)
{
    // The slot is checked before s, so a used slot ends the process even when s is null.
    if (*slot != nullptr) {
        fputs("FATAL: non-NULL ptr in newstr()\n", stdout);
        fatalexit(nullptr, FATAL_STATUS);
    }
    if (s == nullptr)
        return nullptr;
    size_t size = strlen(s) + 1;
    *slot = static_cast<char *>(malloc(size));
    // When allocation fails, the slot stays null and can be passed again.
    if (*slot == nullptr)
        return nullptr;
    memcpy(*slot, s, size);
    return *slot;
}

char *trimtrail(char *s, char c)
{
    size_t len = strlen(s);
    while (len > 0 && s[len - 1] == c)
        len--;
    s[len] = '\0';
    return s;
}

char *replacechar(char *s, char a, char b)
{
    if (a == '\0')
        return s;
    size_t len = strlen(s);
    // The length is taken once, so replacing with NUL still walks to the original end.
    for (size_t i = 0; i < len; i++)
        if (s[i] == a)
            s[i] = b;
    return s;
}

int charpos(const char *s, char c)
{
    if (s == nullptr || c == '\0')
        return 0;
    for (int i = 0; s[i] != '\0'; i++)
        if (s[i] == c)
            return i + 1;
    return 0;
}

char *trimchars(char *s, const char *set)
{
    if (s == nullptr || set == nullptr)
        return nullptr;
    char *copy = nullptr;
    if (newstr(&copy, s) == nullptr)
        return s;
    char *rest = copy;
    // The terminator never stops this skip early, because charpos returns 0 for NUL. A string made
    // only of set bytes therefore stops at its end and becomes empty.
    while (charpos(set, *rest) != 0)
        rest++;
    size_t len = strlen(rest);
    while (len > 0 && charpos(set, rest[len - 1]) != 0)
        len--;
    rest[len] = '\0';
    // The trim runs on a heap copy so that the kept text can move to the front of s. memcpy copies
    // its terminator along with it.
    memcpy(s, rest, len + 1);
    free(copy);
    return s;
}
