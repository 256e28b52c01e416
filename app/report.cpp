/*
 * Writes the tool's notes to the standard error. Each note has the tool's name and the path, with
 * control bytes shown as '?'. A failure code is turned into the system's text for it.
 */
#include "app/report.h"

#include "app/fileops.h"

#include <cstdio>

std::string shown(const char *name)
{
    std::string s = name;
    for (char &c : s) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F)
            c = '?';
    }
    return s;
}

void saynote(const char *path, const char *text)
{
    fflush(stdout);
    fprintf(stderr, "corvalen: %s: %s\n", shown(path).c_str(), text);
}

void saywhy(const char *path, int code)
{
    // fsreason writes at most this many bytes, and falls back to "system error N" when the system
    // gives no text.
    char reason[256];
    fsreason(code, reason, sizeof reason);
    saynote(path, reason);
}

bool reportwritten()
{
    if (fflush(stdout) == 0 && !ferror(stdout))
        return true;
    fputs("Error: the report could not be written to the standard output\n", stderr);
    return false;
}
