// Converting one listed file: backup, rewrite, report.
#pragma once

#include "app/fileops.h"
#include "app/settings.h"
#include "incw/pathconv.h"

#include <cstddef>
#include <map>
#include <string>

// Most characters of a line; the rest of a longer one is dropped or wrapped.
constexpr int LINECAP = 1024;

// How long a run waits for another run that converts the same file before it
// skips the file.
constexpr int LOCK_WAIT_MS = 10000;

// The buffers of a run, filled once by the batch and reused for every file.
struct RunPaths {
    char full[PATHROOM] = "";   // directory, separator, then the listed name
    char dir[PATHROOM] = "";    // directory with its separator
    char bak[PATHROOM] = "";    // directory, base name, ".bak"
    size_t namepos = 0;            // where the name starts in full (and in bak)
    Folder *folder = nullptr;      // the directory, opened once for the run
    const FsOps *ops = &fsdefault; // how the run reaches the file system
    int lockwaitms = LOCK_WAIT_MS;
    // The backups made in this run, by the identity of the file each name
    // holds, with the path each was made as.
    std::map<FileId, std::string> backups;
};

enum class Outcome {
    Done,      // converted (also when nothing was found in it)
    Skipped,   // left untouched with a message; the run goes on
    Failed,    // the run must end; nothing of the file has been lost
};

// Converts the file called name (bare) in the run's directory as a safe
// replace (transaction.h), with the report of each step on the standard
// output and the reason of a failure on the standard error. Whatever fails,
// and a stop request or a fatal stop at any point, leaves the file and
// NAME.bak as they were.
Outcome convertfile(RunPaths *p, const char *name, const RunSettings &rs);

// Sets up the roll-back of the file in progress on a stop request (signals,
// Ctrl+C), and makes a write past a file-size limit fail rather than end the
// process; called once before the first conversion.
void guardconversions();
// Gives the stop requests back to the caller's dispositions.
void unguardconversions();
