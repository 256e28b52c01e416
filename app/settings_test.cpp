/*
 * Tests parsenum on a table of texts and readargs on tables of switches: clamping, the help stop,
 * the file specification read as a path or a switch, and upper-casing in place. Where the platform
 * changes an outcome, the expected value reads SLASH_STARTS_PATH or UPCASE_SPEC.
 */
#include "app/settings.h"

#include "app/runconv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Parsenum, ScanThenAtoi)
{
    struct Case { const char *text; int32_t want; };
    // "ab-12cd" skips a and b, takes the sign, then reads 12 up to c, giving -12. ".5" stops at
    // the point, which is no sign, and reads no digit, so it gives 0. "-99999999999999" saturates
    // at 2147483648 and negates to INT32_MIN.
    const Case cases[] = {
        {nullptr, 0}, {"", 0},     {"4", 4},     {"=4", 4},     {"X", 0},
        {".5", 0},    {"2.5", 2},  {"+7", 7},    {"7A", 7},     {"-3", -3},
        {"B=4", 4},   {"-", 0},    {"+x5", 0},   {"ab-12cd", -12},
        {"99999999999999", INT32_MAX}, {"-99999999999999", INT32_MIN},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parsenum(c.text), c.want) << (c.text ? c.text : "(null)");
}

struct Args {
    std::vector<std::string> store;
    std::vector<char *> argv;
    // store is filled before argv takes pointers into it, and it does not change afterwards, so
    // readargs writes into live buffers. The program's name comes first and a null ends argv, as
    // in main.
    explicit Args(std::vector<std::string> args) : store(std::move(args))
    {
        store.insert(store.begin(), "corvalen");
        for (std::string &s : store)
            argv.push_back(s.data());
        argv.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(store.size()); }
};

TEST(Readargs, SwitchTable)
{
    struct Case {
        std::vector<std::string> args;   // after the file specification
        int tabwidth, strip, trim;
    };
    // valuetext skips three characters, whatever they are. "/T4" leaves nothing, so the width is
    // 0. "/TAB=4" leaves "B=4", which reads as 4. "/TRIM=1" is not "/TRIM", so it sets the width
    // to 1 and leaves trim at 0.
    const Case cases[] = {
        {{}, 2, 1, 0},
        {{"/T=4"}, 4, 1, 0},         {{"/t=4"}, 4, 1, 0},
        {{"/T=25"}, 20, 1, 0},       {{"/T=-3"}, 0, 1, 0},
        {{"/T=20"}, 20, 1, 0},       {{"/T=21"}, 20, 1, 0},
        {{"/T=0"}, 0, 1, 0},         {{"/T=X"}, 0, 1, 0},
        {{"/T=.5"}, 0, 1, 0},        {{"/T=2.5"}, 2, 1, 0},
        {{"/T=+7"}, 7, 1, 0},        {{"/T=7A"}, 7, 1, 0},
        {{"/T"}, 0, 1, 0},           {{"/T="}, 0, 1, 0},
        {{"/T4"}, 0, 1, 0},          {{"/TAB=4"}, 4, 1, 0},
        {{"/TRIM"}, 2, 1, 1},        {{"/trim"}, 2, 1, 1},
        {{"/TRIM=1"}, 1, 1, 0},      {{"/T=3", "/T=5"}, 5, 1, 0},
        {{"/W"}, 2, 0, 0},           {{"/w"}, 2, 0, 0},
        {{"/WRAP"}, 2, 0, 0},        {{"/NOBLANK"}, 2, 1, 0},
        {{"/NOBLANKS"}, 2, 1, 0},    {{"/L=100", "/S=80"}, 2, 1, 0},
        {{"/HELP"}, 2, 1, 0},        {{"other", "/X"}, 2, 1, 0},
        {{"/T=99999999999"}, 20, 1, 0},
    };
    for (const Case &c : cases) {
        std::vector<std::string> all = {"*.txt"};
        all.insert(all.end(), c.args.begin(), c.args.end());
        Args a(all);
        RunSettings rs;
        EXPECT_EQ(readargs(a.argc(), a.argv.data(), &rs), ArgsAction::Run);
        std::string shown = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(rs.tabwidth, c.tabwidth) << shown;
        EXPECT_EQ(rs.strip, c.strip) << shown;
        EXPECT_EQ(rs.trim, c.trim) << shown;
    }
}

TEST(Readargs, HelpStopsTheLoop)
{
    for (const char *help : {"/?", "/H", "/h"}) {
        Args a({"*.txt", "/T=4", help, "/t=9", "/W"});
        RunSettings rs;
        EXPECT_EQ(readargs(a.argc(), a.argv.data(), &rs), ArgsAction::Help) << help;
        EXPECT_EQ(rs.tabwidth, 4);   // applied before the help
        EXPECT_EQ(rs.strip, 1);      // never looked at
        // readargs returned at the help switch, so this later argument was never upper-cased.
        EXPECT_STREQ(a.argv[4], "/t=9");
    }
    // As the file specification, "/h" still asks for help, because the help test comes before
    // argv[1] is skipped.
    Args first({"/h"});
    RunSettings rs;
    EXPECT_EQ(readargs(first.argc(), first.argv.data(), &rs), ArgsAction::Help);
}

TEST(Readargs, SpecificationAsASwitch)
{
    // Where '/' begins an absolute path, the file specification is only a path:
    // "/tmp/*.txt" must not set the tab width, nor "/work/*" wrap lines.
    struct Case { const char *spec; int tabwidth, strip, trim; };
    const Case cases[] = {
        {"/T=4", SLASH_STARTS_PATH ? 2 : 4, 1, 0},
        {"/trim", 2, 1, SLASH_STARTS_PATH ? 0 : 1},
        {"/tmp/*.txt", SLASH_STARTS_PATH ? 2 : 0, 1, 0},
        {"/work/*", 2, SLASH_STARTS_PATH ? 1 : 0, 0},
    };
    for (const Case &c : cases) {
        Args a({c.spec, "*.txt"});
        RunSettings rs;
        EXPECT_EQ(readargs(a.argc(), a.argv.data(), &rs), ArgsAction::Run) << c.spec;
        EXPECT_EQ(rs.tabwidth, c.tabwidth) << c.spec;
        EXPECT_EQ(rs.strip, c.strip) << c.spec;
        EXPECT_EQ(rs.trim, c.trim) << c.spec;
    }
}

TEST(Readargs, UpcasesInPlace)
{
    Args a({"dir/a*.txt", "/t=3", "other"});
    RunSettings rs;
    readargs(a.argc(), a.argv.data(), &rs);
    EXPECT_STREQ(a.argv[1], UPCASE_SPEC ? "DIR/A*.TXT" : "dir/a*.txt");
    EXPECT_STREQ(a.argv[2], "/T=3");
    EXPECT_STREQ(a.argv[3], "OTHER");
}

} // namespace
