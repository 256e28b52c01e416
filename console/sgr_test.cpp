#include "console/sgr.h"

#include <gtest/gtest.h>

namespace {

TEST(Sgr, AttributeToColours)
{
    struct Case { int attr; const char *want; };
    const Case cases[] = {
        {0x07, "\x1b[0;39;49m"},   // normal text: the terminal's own colours
        {0x10, "\x1b[0;30;44m"},   // black on blue: blue bit 0 is ANSI blue 4
        {0x1F, "\x1b[0;97;44m"},   // bright white on blue
        {0x70, "\x1b[0;30;47m"},   // black on light grey
        {0x17, "\x1b[0;39;44m"},
        {0x04, "\x1b[0;31;49m"},   // red bit 2 is ANSI red 1
        {0x01, "\x1b[0;34;49m"},
        {0x03, "\x1b[0;36;49m"},   // blue + green = cyan
        {0x05, "\x1b[0;35;49m"},   // blue + red = magenta
        {0x06, "\x1b[0;33;49m"},   // green + red = yellow
        {0x08, "\x1b[0;90;49m"},   // bright black is dark grey, not the default
        {0x0F, "\x1b[0;97;49m"},
        {0x80, "\x1b[0;30;100m"},  // black on bright black
        {0xC0, "\x1b[0;30;101m"},  // black on bright red
        {0xFF, "\x1b[0;97;107m"},
        {0x00, "\x1b[0;30;49m"},
        {0x107, "\x1b[0;39;49m"},  // bits above 7 are ignored
    };
    for (const Case &c : cases) {
        char buf[SGR_ROOM];
        EXPECT_STREQ(attrsgr(c.attr, buf), c.want) << std::hex << c.attr;
    }
}

}  // namespace
