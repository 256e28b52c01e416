// The help screen on the console.
#pragma once

// Shows the help text full-screen on the console, one page at a time, and
// ends the process with status 0 when Esc is pressed (or no key can be read).
// The text is in textattr | bgattr, the title bar in titleattr | 0x0F (or in
// titleattr itself when it has the bit 0x80). When the standard output is not
// the console, the text is written whole to it and the process ends at once.
[[noreturn]] void showhelp(int titleattr, int textattr, int bgattr);
