#include "console/showhelp.h"

#include "console/console.h"
#include "console/helptext.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// With the standard output sent to a file, showhelp writes the whole text
// there and ends the process with status 0, waiting for no key.
TEST(Showhelp, RedirectedOutputGetsTheWholeTextAndEnds)
{
    if (screenrows() != 0)
        GTEST_SKIP() << "the standard output is a console window";
    const std::string path = testing::TempDir() + "showhelp_out.txt";
    std::remove(path.c_str());
    EXPECT_EXIT(
        {
            if (!std::freopen(path.c_str(), "w", stdout))
                std::exit(3);
            showhelp(0x10, 7, 0);
        },
        testing::ExitedWithCode(0), "");

    // Read back in text mode: the platform's own line-end translation is undone.
    std::FILE *f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string got;
    for (int c; (c = std::fgetc(f)) != EOF;)
        got += static_cast<char>(c);
    std::fclose(f);
    std::remove(path.c_str());

    std::string want = std::string(helplines[0]) + "\n";
    for (int i = 1; i < HELPLINES; i++)
        want += std::string(helplines[i]) + "\r\n";
    EXPECT_EQ(got, want);
}

}  // namespace
