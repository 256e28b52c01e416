// Fuzzes the path-name routines and trimchars with arbitrary texts. Each text
// sits in a heap block of exactly its own size (plus the one byte addslash may
// append), so the address sanitizer reports any read or write past it. Besides
// "no crash", a few properties every result must have are checked.
//
// Input: one byte, the character for addslash and lastcharpos (NUL becomes a
// backslash, as no caller searches for NUL); then the text; an optional NUL
// and, after it, the character set for trimchars (up to the next NUL).
#include "incw/pathconv.h"
#include "incw/pathpart.h"
#include "incw/strhelp.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void fail(const char *what)
{
    fprintf(stderr, "%s\n", what);
    abort();
}

// A heap copy of s with extra bytes of room after its NUL.
char *heapcopy(const std::string &s, size_t extra)
{
    char *p = static_cast<char *>(malloc(s.size() + 1 + extra));
    memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// A routine's result buffer: terminated within its PATHROOM bytes.
void checkresult(const char *r, const char *what)
{
    if (r == nullptr || memchr(r, '\0', PATHROOM) == nullptr)
        fail(what);
}

void checkpaths(const std::string &text, char c)
{
    const size_t len = text.size();

    char *s = heapcopy(text, 1);
    if (addslash(s, c) != s)
        fail("addslash returned another pointer");
    size_t after = strlen(s);
    if (after != len && after != len + 1)
        fail("addslash added more than one character");
    if (after == len + 1 && (s[len] != c || len == 0))
        fail("addslash appended something else");
    free(s);

    s = heapcopy(text, 0);
    int pos = lastcharpos(s, c);
    if (pos < 0 || static_cast<size_t>(pos) > len || (pos > 0 && s[pos - 1] != c) ||
        (pos > 0 && strchr(s + pos, c) != nullptr) || (pos == 0 && strchr(s, c) != nullptr))
        fail("lastcharpos is not the last occurrence");

    char *d = dirpart(s);
    if ((d == nullptr) != (len == 0))
        fail("dirpart is null exactly for the empty path");
    if (d != nullptr) {
        checkresult(d, "dirpart result not terminated");
        if (strncmp(d, s, strlen(d)) != 0)
            fail("dirpart is not a beginning of the path");
    }

    char *n = namepart(s);
    checkresult(n, "namepart result not terminated");
    if (pathunits(n) > static_cast<size_t>(PATHCAP))
        fail("namepart longer than PATHCAP");
    if (strstr(s, n) == nullptr)
        fail("namepart is not part of the path");

    char *b = basepart(s);
    checkresult(b, "basepart result not terminated");
    if (strstr(s, b) == nullptr)
        fail("basepart is not part of the name");

    // The three buffers are distinct: each result survives the other two calls.
    std::string keep = n;
    basepart(s);
    dirpart(s);
    if (keep != n)
        fail("namepart's result changed by another routine");
    free(s);
}

void checktrim(const std::string &text, const std::string &set)
{
    char *s = heapcopy(text, 0);
    char *set0 = heapcopy(set, 0);
    if (trimchars(s, set0) != s)
        fail("trimchars returned another pointer");
    size_t n = strlen(s);
    if (strstr(text.c_str(), s) == nullptr)
        fail("trimchars result is not part of the text");
    if (n > 0 && (strchr(set0, s[0]) != nullptr || strchr(set0, s[n - 1]) != nullptr))
        fail("trimchars left a character of the set at an end");
    if (set.empty() && text != s)
        fail("trimchars with an empty set changed the text");
    free(set0);
    free(s);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const char c = data[0] != 0 ? static_cast<char>(data[0]) : '\\';
    const char *rest = reinterpret_cast<const char *>(data + 1);
    const size_t restlen = size - 1;

    const char *nul = static_cast<const char *>(memchr(rest, '\0', restlen));
    const std::string text(rest, nul != nullptr ? static_cast<size_t>(nul - rest) : restlen);
    std::string set = "\t ";
    if (nul != nullptr) {
        const char *from = nul + 1;
        size_t left = restlen - static_cast<size_t>(from - rest);
        set.assign(from, strnlen(from, left));
    }

    checkpaths(text, c);
    checktrim(text, set);

    // Null texts: every routine that reads a text accepts one.
    if (addslash(nullptr, c) != nullptr || lastcharpos(nullptr, c) != 0 ||
        dirpart(nullptr) != nullptr || namepart(nullptr)[0] != '\0' ||
        basepart(nullptr)[0] != '\0' || trimchars(nullptr, "\t ") != nullptr)
        fail("null text");
    return 0;
}
