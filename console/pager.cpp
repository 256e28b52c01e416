#include "console/pager.h"

#include "console/console.h"
#include "console/helptext.h"

#include <cstdio>

namespace {

constexpr int END_PROMPT_ATTR = 0x70;   // black on light grey

const char MORE_PROMPT[] = "-- More (ESC quits) --";
const char END_PROMPT[] = "-- End - ESC to Close --";

// Room for one line of the text, padded or ended.
constexpr int LINEROOM = 256;

// Lines per page: the window less two rows (one for the prompt, one for the
// row its line end opens), at most 19. A window of fewer than three rows
// pages one line at a time: a length of 0 or less lays out no pages at all.
int pagelength(PagerConsole &con)
{
    int p = con.screenrows() - 2;
    if (p >= HELPLINES)
        p = HELPLINES;
    if (p < 1)
        p = 1;
    return p;
}

// Puts the cursor one row up in its column: after a prompt's line end this is
// the start of the prompt's row, so that what follows covers the prompt.
void backonerow(PagerConsole &con)
{
    con.gotocolrow(con.wherecol(), con.whererow() - 1);
}

// The text as one plain stream for a standard output that is not the console:
// the title unpadded and ended by a line feed, the other lines ended by a
// carriage return and a line feed. These are the bytes the paged screen sends
// to the standard output, with the title (which it writes to the console) in
// front of its line end and without the end prompt.
void writeplain(PagerConsole &con, const char *const *text)
{
    char buf[LINEROOM];
    snprintf(buf, sizeof buf, "%s\n", text[0]);
    con.outprint(buf);
    for (int i = 1; i < HELPLINES; i++) {
        snprintf(buf, sizeof buf, "%s\r\n", text[i]);
        con.outprint(buf);
    }
}

}  // namespace

int pagehelp(PagerConsole &con, const char *const *text, int titleattr, int textattr,
             int bgattr)
{
    if (con.screenrows() < 1) {
        writeplain(con, text);
        return 0;
    }

    const int textcolour = textattr | bgattr;
    const int titlecolour = (titleattr & 0x80) ? titleattr : (titleattr | 0x0F);
    char buf[LINEROOM];

    con.settextattr(textcolour);
    con.clearscreen();
    int start = 0;
    int p = 1;
    for (;;) {
        for (int i = start; i < HELPLINES; i++) {
            p = pagelength(con);
            if (i == 0) {
                con.settextattr(titlecolour);
                snprintf(buf, sizeof buf, "%-79s", text[0]);
                con.conprint(buf);
                con.settextattr(textcolour);
                con.outprint("\n");
            } else {
                snprintf(buf, sizeof buf, "%s\r\n", text[i]);
                con.outprint(buf);
            }

            if (i > 0 && (i + 1) % p == 0) {
                const int k = con.waitkey(MORE_PROMPT);
                backonerow(con);
                if (k == KEY_ESC || k == KEY_NONE)
                    return 0;
                if (k == KEY_PREFIX_GREY) {
                    switch (con.readkey()) {
                    case KEY_NONE:
                        return 0;
                    case KEY_HOME:
                        con.clearscreen();
                        i = -1;
                        break;
                    case KEY_DOWN:
                    case KEY_PGDN:
                        con.clearscreen();
                        break;
                    case KEY_END:
                        con.clearscreen();
                        i = HELPLINES - 1 - HELPLINES % p;
                        break;
                    case KEY_UP:
                    case KEY_PGUP:
                        con.clearscreen();
                        i -= 2 * p;
                        if (i < -1)
                            i = -1;
                        break;
                    default:
                        break;
                    }
                }
                // Any other key, a first code of 0 included, just goes on: a
                // second code it leaves pending is thrown away by the next
                // More prompt or answers the end prompt.
            }
        }

        con.settextattr(END_PROMPT_ATTR);
        con.outprint(END_PROMPT);
        con.settextattr(textcolour);

        // A plain read: keys typed while the last page was written answer it.
        const int k = con.readkey();
        backonerow(con);
        if (k == KEY_ESC || k == KEY_NONE)
            return 0;
        if (k == KEY_PREFIX_GREY) {
            switch (con.readkey()) {
            case KEY_NONE:
                return 0;
            case KEY_UP:
            case KEY_PGUP:
                // The page before the last one.
                start = HELPLINES - HELPLINES % p - p;
                if (start < 0)
                    start = 0;
                break;
            case KEY_HOME:
                start = 0;
                break;
            default:
                break;
            }
        }
        con.settextattr(textcolour);
        con.clearscreen();
    }
}
