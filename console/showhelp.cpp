/*
 * Adapts the console routines to the pager's interface, with each override passing one call
 * through unchanged, then shows the help text through pagehelp and ends the process with the
 * status it returns.
 */
#include "console/showhelp.h"

#include "console/console.h"
#include "console/helptext.h"
#include "console/pager.h"

#include <cstdio>
#include <cstdlib>

namespace {

// The pager on the real console routines.
struct RealConsole final : PagerConsole {
    short screenrows() override { return ::screenrows(); }
    void settextattr(int attr) override { ::settextattr(attr); }
    void clearscreen() override { ::clearscreen(); }
    int wherecol() override { return ::wherecol(); }
    int whererow() override { return ::whererow(); }
    void gotocolrow(int col, int row) override { ::gotocolrow(col, row); }
    int waitkey(const char *prompt) override { return ::waitkey(prompt); }
    int readkey() override { return ::readkey(); }
    // The text goes in as the argument to a "%s" format, so a percent sign in it is printed as it
    // stands.
    void conprint(const char *text) override { ::conprint("%s", text); }
    void outprint(const char *text) override
    {
        fputs(text, stdout);
        fflush(stdout);
    }
};

}  // namespace

void showhelp(int titleattr, int textattr, int bgattr)
{
    RealConsole con;
    const int status = pagehelp(con, helplines, titleattr, textattr, bgattr);
    fflush(stdout);
    exit(status);
}
