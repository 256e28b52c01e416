#include "app/toolmain.h"

#include "app/batch.h"
#include "app/fileops.h"
#include "app/runconv.h"
#include "app/settings.h"
#include "console/console.h"
#include "console/showhelp.h"

#include <cstdio>
#include <string>

// Where the shell expands wildcards, an unquoted pattern arrives as several
// names and only the first would be converted. Returns the first argument
// after the file specification that names an existing entry, as typed.
static std::string expandedname(int argc, char **argv)
{
    if (GUARD_EXPANDED_ARGS)
        for (int i = 2; i < argc; i++)
            if (pathexists(argv[i]))
                return argv[i];
    return "";
}

int toolmain(int argc, char **argv)
{
    settextattr(7);
    if (argc < 2)
        showhelp(0x10, 7, 0);
    std::string expanded = expandedname(argc, argv);
    RunSettings rs;
    if (readargs(argc, argv, &rs) == ArgsAction::Help)
        showhelp(0x10, 7, 0);
    if (!expanded.empty()) {
        printf("Error: %s is an existing file: the shell expanded the file "
               "specification; quote it, as in corvalen \"*.txt\"\n",
               expanded.c_str());
        return EXIT_FAILED;
    }
    return runbatch(argv[1], rs);
}
