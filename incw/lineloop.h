// The line loop over the line reader that the block engine must equal on
// every input (see blockconv.h): the oracle of the engine's tests and fuzzer.
#pragma once

#include "incw/blockconv.h"
#include "incw/fgetstrw.h"
#include "incw/strhelp.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Reads fp to its end as the conversion's line loop does, each written line
// appended to *out (with its CR LF) as soon as it is written, and *lines and
// *nullines (the lines that held a NUL, see BlockResult) counted as it goes:
// a process that the line reader ends at the discard limit leaves there what
// it had written and counted.
//
// The line reader ends the bytes it stores with a NUL and writes nothing
// after it. The buffer holds no NUL before each call, so its last NUL after
// the call is that end, and a NUL before it was stored.
inline void lineloop(FILE *fp, const LineRules &rules, std::string *out, std::int64_t *lines,
                     std::int64_t *nullines)
{
    std::vector<char> line(static_cast<size_t>(rules.cap > 0 ? rules.cap : 0) + 1, 'x');
    char *const buf = line.data();
    char *const bufend = buf + line.size();
    while (!feof(fp)) {
        if (fgetstr(buf, rules.cap, fp, rules.tabwidth, rules.strip) == -1)
            break;
        char *end = static_cast<char *>(memchr(buf, 0, line.size()));
        for (char *p = end + 1; p < bufend; p = end + 1) {
            p = static_cast<char *>(memchr(p, 0, static_cast<size_t>(bufend - p)));
            if (p == nullptr)
                break;
            end = p;
        }
        if (strlen(buf) < static_cast<size_t>(end - buf))
            ++*nullines;
        if (rules.trim)
            trimchars(buf, "\t ");   // writes nothing after the first NUL
        if (buf[0] != '\0')
            *out += std::string(buf) + "\r\n";
        ++*lines;
        memset(buf, 'x', static_cast<size_t>(end - buf) + 1);
    }
}
