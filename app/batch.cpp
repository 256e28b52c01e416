// The batch: the file specification's directory (or the current one) and its last
// component make the search pattern; every plain file that matches is
// converted in the listing's order.
#include "app/batch.h"

#include "app/convert.h"
#include "app/fileops.h"
#include "app/runconv.h"
#include "incw/listfiles.h"
#include "incw/pathpart.h"
#include "incw/strhelp.h"

#include <cstdio>
#include <cstring>
#include <memory>

// Fills p->full with the search pattern and p->dir with the directory; records
// the name position. False, with a message, when they would not fit.
static bool makepattern(RunPaths *p, const char *spec)
{
    if (strlen(spec) >= static_cast<size_t>(PATHCAP)) {
        printf("Error: File specification too long: %s\n", spec);
        return false;
    }
    const char *dir = dirpart(spec);
    if (dir == nullptr || dir[0] == '\0') {
        // A current directory that does not leave room for a name stays out:
        // the paths are then relative to it.
        if (currentdir(p->full, PATHCAP) != 0)
            p->full[0] = '\0';
    } else {
        copymax(p->full, dir, PATHCAP);
    }
    addslash(p->full, PATHSEP);
    copymax(p->dir, p->full, PATHCAP);
    p->namepos = strlen(p->full);

    const char *name = namepart(spec);
    if (p->namepos + strlen(name) > static_cast<size_t>(PATHCAP)) {
        printf("Error: Search pattern too long: %s%s\n", p->full, name);
        return false;
    }
    strcpy(p->full + p->namepos, name);
    return true;
}

int runbatch(const char *spec, const RunSettings &rs)
{
    auto p = std::make_unique<RunPaths>();
    if (!makepattern(p.get(), spec))
        return 1;

    // The list is made once and lives until the process ends.
    static FileList list = nullptr;
    int count = listfiles(p->full, &list, MAXFILES, 8);
    if (count <= 0) {
        printf("Error: No files found matching \"%s\"\n", p->full);
        return 1;
    }
    for (int i = 0; i < count; i++)
        if (convertfile(p.get(), list[i], rs) == Outcome::Failed)
            return EXIT_FAILED;
    return count > EXIT_STATUS_MAX ? EXIT_STATUS_MAX : count;
}
