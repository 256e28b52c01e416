// Converting one listed file: backup, rewrite, report.
#pragma once

#include "app/fileops.h"
#include "app/settings.h"
#include "incw/pathconv.h"

#include <cstddef>
#include <string>
#include <unordered_map>

// Most characters of a line; the rest of a longer one is dropped or wrapped.
constexpr int LINECAP = 1024;

// The buffers of a run, filled once by the batch and reused for every file.
struct RunPaths {
    char full[PATHCAP + 1] = "";   // directory, separator, then the listed name
    char dir[PATHCAP + 1] = "";    // directory with its separator
    char bak[PATHCAP + 1] = "";    // directory, base name, ".bak"
    size_t namepos = 0;            // where the name starts in full (and in bak)
    Folder *folder = nullptr;      // the directory, opened once for the run
    // Backups made in this run: their base names in lower case, and the path
    // of each as it was made.
    std::unordered_map<std::string, std::string> backups;
};

enum class Outcome {
    Done,      // converted (also when nothing was found in it)
    Skipped,   // left untouched with a message; the run goes on
    Failed,    // the run must end; nothing of the file has been lost
};

// Converts the file called name (bare) in the run's directory as a safe
// replace: at every moment the file's own name holds the original or the
// complete converted file, and once the backup exists it holds the original.
//   1. an older backup is deleted (never a directory),
//   2. the backup is made as a second name (hard link) of the file, or where
//      the file system cannot link, by renaming the file,
//   3. the file is opened for input once, and must be a regular file,
//   4. the converted lines go to a new, private, hidden file in the folder,
//   5. which takes the original's owner and permission bits where it may,
//   6. and then takes the file's name in one rename.
// Whatever fails before step 6, and a stop request or a fatal stop at any
// point, removes the new file and the backup made in step 2 (or renames the
// backup back): the file is left as it was.
Outcome convertfile(RunPaths *p, const char *name, const RunSettings &rs);

// Sets up the clean-up of the file in progress for stop requests (signals,
// Ctrl+C); called once before the first conversion.
void guardconversions();
