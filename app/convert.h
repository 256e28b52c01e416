// Converting one listed file: backup, rewrite, report.
#pragma once

#include "app/settings.h"
#include "incw/pathconv.h"

#include <cstddef>
#include <string>
#include <unordered_set>

// Most characters of a line; the rest of a longer one is dropped or wrapped.
constexpr int LINECAP = 1024;

// The buffers of a run, filled once by the batch and reused for every file.
struct RunPaths {
    char full[PATHCAP + 1] = "";   // directory, separator, then the listed name
    char dir[PATHCAP + 1] = "";    // directory with its separator
    char bak[PATHCAP + 1] = "";    // directory, base name, ".bak"
    size_t namepos = 0;            // where the name starts in full
    std::unordered_set<std::string> backups;   // base names backed up so far, lower-cased
};

enum class Outcome {
    Done,      // converted (also when nothing was found in it)
    Skipped,   // left untouched with a message; the run goes on
    Failed,    // the run must end; nothing of the file has been lost
};

// Converts the file called name (bare) in the run's directory.
Outcome convertfile(RunPaths *p, const char *name, const RunSettings &rs);
