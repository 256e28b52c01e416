// The batch: the file specification's directory (or the current one) and its last
// component make the search pattern; every plain file that matches is
// converted in the listing's order.
#include "app/batch.h"

#include "app/convert.h"
#include "app/fileops.h"
#include "app/report.h"
#include "app/runconv.h"
#include "incw/listfiles.h"
#include "incw/pathpart.h"
#include "incw/strhelp.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Fills p->full with the search pattern and p->dir with the directory; records
// the name position. False, with a message, when they would not fit.
bool makepattern(RunPaths *p, const char *typed)
{
    if (pathunits(typed) >= static_cast<size_t>(PATHCAP)) {
        printf("Error: File specification too long: %s\n", shown(typed).c_str());
        return false;
    }
    // Either slash separates in what the user typed, but the directory part is
    // split at the last backslash while the listing reads a later slash as a
    // separator too: with one kind of separator, the folder listed is the
    // folder converted.
    char spec[PATHROOM];
    strcpy(spec, typed);
    replacechar(spec, OTHERSEP, PATHSEP);

    const char *dir = dirpart(spec);
    if (dir == nullptr || dir[0] == '\0') {
        // A current directory that does not leave room for a name stays out:
        // the paths are then relative to it.
        if (currentdir(p->full, PATHROOM - 1) != 0 ||
            pathunits(p->full) >= static_cast<size_t>(PATHCAP))
            p->full[0] = '\0';
    } else {
        strcpy(p->full, dir);
    }
    addslash(p->full, PATHSEP);
    strcpy(p->dir, p->full);
    p->namepos = strlen(p->full);

    const char *name = namepart(spec);
    if (pathunits(p->full) + pathunits(name) > static_cast<size_t>(PATHCAP)) {
        printf("Error: Search pattern too long: %s%s\n", shown(p->full).c_str(), shown(name).c_str());
        return false;
    }
    strcpy(p->full + p->namepos, name);
    return true;
}

}  // namespace

int runbatch(const char *spec, const RunSettings &rs)
{
    auto p = std::make_unique<RunPaths>();
    if (!makepattern(p.get(), spec))
        return 1;

    // The folder is opened once: the listing reads it, and every file
    // operation of the run is made in it, so that a folder swapped for
    // another during the run cannot redirect it. A name part left empty
    // takes every name.
    const std::string pattern = p->full;
    const char *names = p->full + p->namepos;
    static FileList list = nullptr;   // made once, lives until the process ends
    int count = 0;
    int err = 0;
    if (p->ops->openfolder(p->dir, &p->folder) != FS_OK) {
        err = fslasterror();
    } else {
        // One slot more than a run converts tells whether more files match.
        count = p->ops->listfolder(p->folder, names[0] != '\0' ? names : "*.*", &list,
                                   MAXFILES + 1, 8);
        if (count <= 0)
            p->ops->closefolder(p->folder);
    }
    if (count <= 0) {
        printf("Error: No files found matching \"%s\"\n", shown(pattern.c_str()).c_str());
        // A folder that cannot be opened: the system says why.
        if (err != 0)
            saywhy(p->dir[0] != '\0' ? p->dir : ".", err);
        return 1;
    }
    bool toomany = count > MAXFILES;
    if (toomany)
        count = MAXFILES;
    guardconversions();
    Outcome last = Outcome::Done;
    for (int i = 0; i < count && last != Outcome::Failed; i++)
        last = convertfile(p.get(), list[i], rs);
    unguardconversions();
    p->ops->closefolder(p->folder);
    if (last == Outcome::Failed)
        return EXIT_FAILED;
    if (toomany) {
        printf("Error: More than %d files match \"%s\"; only the first %d were converted\n",
               MAXFILES, shown(pattern.c_str()).c_str(), MAXFILES);
        return EXIT_FAILED;
    }
    return count > EXIT_STATUS_MAX ? EXIT_STATUS_MAX : count;
}
