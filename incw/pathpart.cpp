// Path-name helpers: directory part, last component, base name, separator append.
#include "incw/pathpart.h"

#include "incw/pathconv.h"
#include "incw/strhelp.h"

#include <cstring>

namespace {

char dirbuf[PATHROOM];
char namebuf[PATHROOM];
char basebuf[PATHROOM];

bool isslash(char c)
{
    return c == '\\' || c == '/';
}

// Whether the text of n characters is a drive with or without its root
// ("C:", "C:\\", "C:/"), or a three-character drive path ("C:X").
bool isdrive(const char *s, size_t n)
{
    return DRIVES && (n == 2 || n == 3) && s[1] == ':';
}

// Whether c ends the directory or drive prefix of a file name for basepart.
// Where there are no drives, a bare file name has no prefix: a colon or a
// backslash in it is part of the name.
bool endsprefix(char c)
{
    return DRIVES && (c == '\\' || c == ':');
}

}  // namespace

char *addslash(char *s, char c)
{
    if (s == nullptr || s[0] == '\0')
        return s;
    size_t len = strlen(s);
    if (len == 2 && isdrive(s, len))   // a bare drive: "C:" means its current directory
        return s;
    if (isslash(s[len - 1]))
        return s;
    return appendchar(s, c);
}

int lastcharpos(const char *s, char c)
{
    if (s == nullptr)
        return 0;
    for (size_t i = strlen(s); i > 0; i--)
        if (s[i - 1] == c)
            return static_cast<int>(i);
    return 0;
}

char *dirpart(const char *path)
{
    dirbuf[0] = '\0';
    if (path == nullptr || path[0] == '\0')
        return nullptr;
    if (pathunits(path) >= static_cast<size_t>(PATHCAP))
        return dirbuf;

    // A backslash anywhere wins over every forward slash.
    int p = lastcharpos(path, '\\');
    if (p == 0)
        p = lastcharpos(path, '/');
    if (p > 0)
        copymax(dirbuf, path, p);   // up to and including the separator
    else if (DRIVES && strchr(path, ':') != nullptr)
        copypath(dirbuf, path, PATHCAP);   // "C:" or "C:*.TXT" is its own directory
    else
        return dirbuf;

    size_t n = strlen(dirbuf);
    if (isdrive(dirbuf, n))   // C:, C:\, C:/, C:X
        return dirbuf;
    if (n == 1 && isslash(dirbuf[0]))   // root of the current drive
        return dirbuf;
    trimtrail(dirbuf, '\\');
    trimtrail(dirbuf, '/');
    return dirbuf;
}

char *namepart(const char *path)
{
    memset(namebuf, 0, sizeof namebuf);
    if (path == nullptr || path[0] == '\0' || strcmp(path, ".") == 0 ||
        strcmp(path, "..") == 0)
        return namebuf;
    int p = lastcharpos(path, '\\');
    if (p == 0)
        p = lastcharpos(path, '/');
    copypath(namebuf, path + p, PATHCAP);
    return namebuf;
}

char *basepart(const char *name)
{
    memset(basebuf, 0, sizeof basebuf);
    if (name == nullptr || name[0] == '\0')
        return basebuf;
    size_t len = strlen(name);
    if (endsprefix(name[len - 1]))
        return basebuf;

    if (charpos(name, '.') == 0) {
        // Without a dot only the backslash separates.
        copypath(basebuf, name + (DRIVES ? lastcharpos(name, '\\') : 0), PATHCAP);
        return basebuf;
    }

    // e: the last dot or backslash, whichever comes later. A backslash after
    // the last dot means the dot belonged to a directory, which ends the name.
    size_t e = len - 1;
    while (e > 0 && name[e] != '.' && !(DRIVES && name[e] == '\\'))
        e--;
    if (e == 0)   // ".profile": the only dot is the first character
        return basebuf;
    size_t start = e;
    while (start > 0 && !endsprefix(name[start - 1]))
        start--;
    size_t n = e - start;
    copyunits(basebuf, name + start, n, PATHCAP);
    return basebuf;
}
