// The paged help screen, written against a small console interface so that
// it can run on the real console (showhelp) or on a scripted one (tests).
#pragma once

// What the pager needs of the console. The routines mean what those of
// console/console.h mean; the two prints take finished text.
struct PagerConsole {
    virtual ~PagerConsole() = default;
    virtual short screenrows() = 0;
    virtual void settextattr(int attr) = 0;
    virtual void clearscreen() = 0;
    virtual int wherecol() = 0;
    virtual int whererow() = 0;
    virtual void gotocolrow(int col, int row) = 0;
    virtual int waitkey(const char *prompt) = 0;
    virtual int readkey() = 0;
    // Writes text straight to the console, as conprint("%s", text) does.
    virtual void conprint(const char *text) = 0;
    // Writes text to the standard output and flushes it, so that colour
    // changes and cursor moves take effect in the order they are made.
    virtual void outprint(const char *text) = 0;
};

// Shows the 19 lines of text (line 0 the title) one page at a time until
// Esc is pressed at a prompt or no key can be read, and returns the exit
// status the process should end with (always 0).
//
// Colours: the text in textattr | bgattr; the title in titleattr when that
// has the bright-background bit 0x80, otherwise in titleattr | 0x0F (bright
// white on the title's background); the end prompt in 0x70.
//
// When the console reports no window (screenrows() < 1: the standard output
// is not the console), the text is written whole to the standard output, with
// no colours, prompts or keys, and the pager returns at once.
int pagehelp(PagerConsole &con, const char *const *text, int titleattr, int textattr,
             int bgattr);
