#include "app/toolmain.h"

#include "app/batch.h"
#include "app/fileops.h"
#include "app/report.h"
#include "app/runconv.h"
#include "app/settings.h"
#include "app/textcode.h"
#include "console/console.h"
#include "console/showhelp.h"

#include <cstdio>
#include <string>

namespace {

// Where the shell expands wildcards, an unquoted pattern arrives as several
// names and only the first would be converted. Returns the first argument
// after the file specification that names an existing entry, as typed.
std::string expandedname(int argc, char **argv)
{
    if (GUARD_EXPANDED_ARGS)
        for (int i = 2; i < argc; i++)
            if (pathexists(argv[i]))
                return argv[i];
    return "";
}

// The exit status once the report has reached the standard output: a report
// that could not be written (a full disk, a closed pipe) makes the run a
// failure, said on the standard error.
int reported(int status)
{
    return reportwritten() ? status : EXIT_FAILED;
}

}  // namespace

int toolmain(int argc, char **argv)
{
    settextattr(7);
    useutf8console();
    if (argc < 2)
        showhelp(0x10, 7, 0);
    std::string expanded = expandedname(argc, argv);
    RunSettings rs;
    if (readargs(argc, argv, &rs) == ArgsAction::Help)
        showhelp(0x10, 7, 0);
    if (!expanded.empty()) {
        printf("Error: %s is an existing file or directory: the shell expanded the file "
               "specification; quote it, as in corvalen \"*.txt\"\n",
               shown(expanded.c_str()).c_str());
        return reported(EXIT_FAILED);
    }
    return reported(runbatch(argv[1], rs));
}
