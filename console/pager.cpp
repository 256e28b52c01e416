#include "console/pager.h"

#include "console/console.h"
#include "console/helptext.h"

#include <algorithm>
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

// The colours of one run of the help.
struct Colours {
    int text;    // the lines of text and the More prompt
    int title;   // the title bar
};

// Shows line i of the text: the title padded to its bar on the console, the
// other lines on the standard output.
void showline(PagerConsole &con, const char *const *text, int i, const Colours &colours)
{
    char buf[LINEROOM];
    if (i == 0) {
        con.settextattr(colours.title);
        snprintf(buf, sizeof buf, "%-79s", text[0]);
        con.conprint(buf);
        con.settextattr(colours.text);
        con.outprint("\n");
    } else {
        snprintf(buf, sizeof buf, "%s\r\n", text[i]);
        con.outprint(buf);
    }
}

// What a key at a prompt asks the pager to do.
enum class Nav {
    Quit,      // Esc, or no key could be read
    Other,     // any key that does not move
    First,     // Home
    Back,      // Up, Page Up
    Forward,   // Down, Page Down
    Last,      // End
};

// The move that the key with first code k asks for. The second code of a
// grey key is read here; a first code of 0 is no prefix, and leaves its
// second code pending.
Nav navigation(PagerConsole &con, int k)
{
    if (k == KEY_ESC || k == KEY_NONE)
        return Nav::Quit;
    if (k != KEY_PREFIX_GREY)
        return Nav::Other;
    switch (con.readkey()) {
    case KEY_NONE: return Nav::Quit;
    case KEY_HOME: return Nav::First;
    case KEY_UP: case KEY_PGUP: return Nav::Back;
    case KEY_DOWN: case KEY_PGDN: return Nav::Forward;
    case KEY_END: return Nav::Last;
    default: return Nav::Other;
    }
}

constexpr int QUIT = -1;   // a prompt's answer: end the help

// The first line of the last page.
int lastpage(int p)
{
    return HELPLINES - HELPLINES % p;
}

// The More prompt after line i, with pages of p lines. Returns the line to
// show next, or QUIT. A key that does not move lets the next line cover the
// prompt's row; the moves clear the screen first.
int moreprompt(PagerConsole &con, int i, int p)
{
    const int k = con.waitkey(MORE_PROMPT);
    backonerow(con);
    const Nav nav = navigation(con, k);
    if (nav == Nav::Quit)
        return QUIT;
    if (nav == Nav::Other)
        return i + 1;
    con.clearscreen();
    switch (nav) {
    case Nav::First: return 0;
    case Nav::Back: return std::max(i + 1 - 2 * p, 0);   // the page before
    case Nav::Last: return lastpage(p);
    default: return i + 1;   // Down, Page Down: the next page
    }
}

// The end prompt after a pass that began at line start, with pages of p
// lines. Returns the line at which the next pass begins, or QUIT.
int endprompt(PagerConsole &con, int start, int p, const Colours &colours)
{
    con.settextattr(END_PROMPT_ATTR);
    con.outprint(END_PROMPT);
    con.settextattr(colours.text);
    // A plain read: keys typed while the last page was written answer it.
    const int k = con.readkey();
    backonerow(con);
    switch (navigation(con, k)) {
    case Nav::Quit: return QUIT;
    case Nav::First: return 0;
    case Nav::Back: return std::max(lastpage(p) - p, 0);   // the page before the last
    default: return start;
    }
}

// One pass over the text from line start, with a More prompt after each
// page. Returns the page length taken before the last line, or QUIT.
int showpass(PagerConsole &con, const char *const *text, int start, const Colours &colours)
{
    int p = 1;
    for (int i = start; i < HELPLINES;) {
        p = pagelength(con);   // a resized window counts from the next line
        showline(con, text, i, colours);
        const bool prompt = i > 0 && (i + 1) % p == 0;
        i = prompt ? moreprompt(con, i, p) : i + 1;
        if (i == QUIT)
            return QUIT;
    }
    return p;
}

}  // namespace

int pagehelp(PagerConsole &con, const char *const *text, int titleattr, int textattr,
             int bgattr)
{
    if (con.screenrows() < 1) {
        writeplain(con, text);
        return 0;
    }

    const Colours colours{textattr | bgattr, (titleattr & 0x80) ? titleattr : (titleattr | 0x0F)};
    con.settextattr(colours.text);
    con.clearscreen();
    for (int start = 0;;) {
        const int p = showpass(con, text, start, colours);
        if (p == QUIT)
            return 0;
        start = endprompt(con, start, p, colours);
        if (start == QUIT)
            return 0;
        con.settextattr(colours.text);
        con.clearscreen();
    }
}
