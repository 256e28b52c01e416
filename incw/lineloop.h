// The line loop over the line reader that the block engine must equal on
// every input (see blockconv.h): the oracle of the engine's tests and fuzzer.
#pragma once

#include "incw/blockconv.h"
#include "incw/fgetstrw.h"
#include "incw/strhelp.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Reads fp to its end as the conversion's line loop does, each written line
// appended to *out (with its CR LF) as soon as it is written and *lines
// counted as it goes: a process that the line reader ends at the discard
// limit leaves there what it had written.
inline void lineloop(FILE *fp, const LineRules &rules, std::string *out, std::int64_t *lines)
{
    std::vector<char> line(static_cast<size_t>(rules.cap > 0 ? rules.cap : 0) + 1);
    while (!feof(fp)) {
        if (fgetstr(line.data(), rules.cap, fp, rules.tabwidth, rules.strip) == -1)
            break;
        if (rules.trim)
            trimchars(line.data(), "\t ");
        if (line[0] != '\0')
            *out += std::string(line.data()) + "\r\n";
        ++*lines;
    }
}
