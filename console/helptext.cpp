#include "console/helptext.h"

#include "version.h"

// Every line that is not empty begins with one space; the title with
// thirteen. The switch descriptions begin at the twelfth character of their
// lines. Line 4 shows the four characters \r\n as text.
const char *const helplines[HELPLINES] = {
    "             Corvalen " CORVALEN_TITLE_VERSION " - release of " CORVALEN_RELEASE_DATE,
    "",
    " Strips tab characters from a text file and replaces them by a",
    " given number of spaces (default=2) or, alternatively, prints it.",
    " Will also convert Unix format linefeeds to DOS/Win format \\r\\n",
    " The original file is saved as FILENAME.TAB.",
    "",
    " Syntax - Corvalen filespec [/switches]",
    "",
    " Switches:",
    "",
    " /TRIM     Trim whitespace from start and end of lines",
    " /NOBLANK  Remove blank lines",
    " /T=x      Expand tab chars to 'x' spaces (0..20 - default is 2)",
    " /L=x      Maximum lines to process (default is 5000)",
    " /S=x      Maximum string length to process (default is 255)",
    " /W        Wrap overlength lines rather than strip them",
    "",
    " Website:  https://corvalen.example.org/",
};
