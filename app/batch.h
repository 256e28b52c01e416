// The batch over a file specification.
#pragma once

#include "app/settings.h"

// Exit status of a run that had to stop after touching files: never 0, and on
// platforms with 32-bit statuses never a file count.
constexpr int EXIT_FAILED = -1;

// Most files converted in one run.
constexpr int MAXFILES = 2048;

// Resolves spec into a directory and a pattern, lists the plain files that
// match and converts each. Returns the exit status: the number of listed files
// (at most EXIT_STATUS_MAX), 1 when nothing matches or the file specification does
// not fit, EXIT_FAILED when a conversion failed.
int runbatch(const char *spec, const RunSettings &rs);
