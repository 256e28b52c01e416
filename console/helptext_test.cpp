/*
 * Checks the help text's layout by reading helplines at fixed indices: the title's start and
 * width, printable bytes only, empty lines in place, aligned switch descriptions, literal
 * backslashes and the website line. Moving a line in the table means changing these indices.
 */
#include "console/helptext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(Helplines, TitleFitsTheTitleBar)
{
    const std::string title = helplines[0];
    // rfind from position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(title.rfind("             Corvalen v2.03", 0), 0u) << title;
    EXPECT_LE(title.size(), 79u);
}

TEST(Helplines, PlainPrintableLines)
{
    for (int i = 0; i < HELPLINES; i++) {
        const char *line = helplines[i];
        ASSERT_NE(line, nullptr) << i;
        for (const char *c = line; *c; c++)
            EXPECT_TRUE(*c >= 32 && *c < 127) << "line " << i << " holds byte " << int(*c);
        if (i > 0 && *line) {
            // The title is skipped because it begins with thirteen spaces.
            EXPECT_TRUE(line[0] == ' ' && line[1] != ' ') << "line " << i << ": " << line;
        }
    }
}

TEST(Helplines, EmptyLinesWhereTheLayoutHasThem)
{
    for (int i : {1, 6, 8, 10, 17})
        EXPECT_STREQ(helplines[i], "") << i;
}

// The switch descriptions line up in one column, the twelfth character.
TEST(Helplines, SwitchDescriptionsAlign)
{
    const char *const switches[] = {"/TRIM", "/NOBLANK", "/T=x", "/L=x", "/S=x", "/W"};
    for (int k = 0; k < 6; k++) {
        const std::string line = helplines[11 + k];
        const std::string sw = switches[k];
        EXPECT_EQ(line.substr(0, 1 + sw.size()), " " + sw) << line;
        // For " /TRIM", six characters, five spaces fill indices 6 to 10, so the description
        // starts at index 11.
        EXPECT_EQ(line.find_first_not_of(' ', 1 + sw.size()), 11u) << line;
    }
}

TEST(Helplines, BackslashesAreText)
{
    const std::string line = helplines[4];
    ASSERT_GE(line.size(), 4u);
    EXPECT_EQ(line.substr(line.size() - 4), "\\r\\n");
}

TEST(Helplines, WebsiteLine)
{
    const std::string line = helplines[18];
    EXPECT_EQ(line.rfind(" Website:  ", 0), 0u);
    EXPECT_GT(line.size(), strlen(" Website:  "));
}

}  // namespace
