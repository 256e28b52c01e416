/*
 * Tests the routines of strhelp.h with tables of input and expected output, and checks null
 * arguments separately. Buffers are prefilled with 'x' where a routine must write its own
 * terminator. The fatal paths run as death tests. fatalexitoutput sends the child's standard
 * output to a temporary file and reads it after the child exits. exitedFatally accepts
 * FATAL_STATUS in the form the platform reports it.
 */
#include "incw/strhelp.h"

#include "incw/testfs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

TEST(Copymax, CopiesAtMostNCharacters)
{
    struct Case { const char *src; int n; const char *want; };
    const Case cases[] = {
        {"hello", 3, "hel"}, {"hello", 5, "hello"}, {"hello", 10, "hello"},
        {"hello", 0, ""},    {"hello", -2, ""},     {"", 4, ""},
    };
    for (const Case &c : cases) {
        char buf[16];
        memset(buf, 'x', sizeof buf);
        EXPECT_EQ(copymax(buf, c.src, c.n), buf);
        EXPECT_STREQ(buf, c.want) << c.src << " n=" << c.n;
    }
}

TEST(Copymax, NullArguments)
{
    char buf[4] = {'a', 'b', 'c', '\0'};
    EXPECT_EQ(copymax(nullptr, "x", 1), nullptr);
    EXPECT_EQ(copymax(buf, nullptr, 3), buf);
    EXPECT_STREQ(buf, "abc");   // untouched
}

TEST(Appendchar, AppendsAndTerminates)
{
    char buf[8] = "abc";
    EXPECT_STREQ(appendchar(buf, '\\'), "abc\\");
    char empty[4] = "";
    EXPECT_STREQ(appendchar(empty, 'x'), "x");
    char nul[4] = {'q', '\0', 'z', 'z'};
    // Appending NUL writes it at index 1 and again at index 2, over a 'z'.
    appendchar(nul, '\0');
    EXPECT_STREQ(nul, "q");
    EXPECT_EQ(nul[2], '\0');   // two NUL bytes written
}

TEST(Newstr, CopiesIntoTheSlot)
{
    char *slot = nullptr;
    char *p = newstr(&slot, "abc");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, slot);
    EXPECT_STREQ(p, "abc");
    free(slot);

    slot = nullptr;
    p = newstr(&slot, "");
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "");
    free(slot);

    slot = nullptr;
    EXPECT_EQ(newstr(&slot, nullptr), nullptr);
    EXPECT_EQ(slot, nullptr);
}

TEST(NewstrDeathTest, UsedSlotIsFatalEvenForNullText)
{
    static char used[] = "x";
    // A non-null slot: newstr must stop before it looks at s.
    char *slot = used;
    EXPECT_EXIT(newstr(&slot, nullptr), exitedFatally, "")
        << "the fatal stop must not end with status 0";
}

// The standard output of a fatalexit call made in a child process, which
// sends it to a file: the test's own output is not the child's. The name
// depends on the call only, since on Windows the child is a new run of the
// test program that works it out again.
std::string fatalexitoutput(const char *msg, int status)
{
    // Each status names its own file, so the three calls in the test below never read each other's
    // output.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("corvalen_fatalexit_" + std::to_string(status) + ".out"))
                                 .string();
    EXPECT_EXIT(
        {
            fflush(stdout);
            if (freopen(path.c_str(), "wb", stdout) == nullptr)
                exit(99);
            printf("before ");
            fatalexit(msg, status);
        },
        testing::ExitedWithCode(status), "");
    std::string out;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        for (int c; (c = getc(f)) != EOF;)
            out += static_cast<char>(c);
        fclose(f);
    }
    std::remove(path.c_str());
    return out;
}

TEST(FatalexitDeathTest, PrintsMessageAndEndsWithStatus)
{
    // Whatever was printed before is flushed too.
    EXPECT_EQ(fatalexitoutput(nullptr, 7), "before ");
    // An empty message prints nothing, and status 0 still ends the child with that status.
    EXPECT_EQ(fatalexitoutput("", 0), "before ");
    EXPECT_EQ(fatalexitoutput("bye\n", 3), "before bye\n");
}

TEST(Trimtrail, RemovesTheWholeTrailingRun)
{
    struct Case { const char *in; char c; const char *want; };
    const Case cases[] = {
        {"C:\\DIR\\\\", '\\', "C:\\DIR"}, {"\\\\\\", '\\', ""}, {"a\\b", '\\', "a\\b"},
        {"", '\\', ""},                    {"abc", '\0', "abc"},
    };
    for (const Case &c : cases) {
        std::string s = c.in;
        EXPECT_STREQ(trimtrail(s.data(), c.c), c.want) << c.in;
    }
}

TEST(Replacechar, ReplacesEveryOccurrence)
{
    char a[] = "a/b/c";
    EXPECT_STREQ(replacechar(a, '/', '\\'), "a\\b\\c");
    char b[] = "";
    EXPECT_STREQ(replacechar(b, '/', '\\'), "");
    char c[] = "a/b";
    EXPECT_STREQ(replacechar(c, '\0', 'x'), "a/b");
    char d[] = "a/b/c";
    replacechar(d, '/', '\0');   // the walk goes to the end the text had
    // Six bytes are compared, so the original terminator is checked too.
    EXPECT_EQ(memcmp(d, "a\0b\0c", 6), 0);
}

TEST(Charpos, OneBasedFirstOccurrence)
{
    struct Case { const char *s; char c; int want; };
    const Case cases[] = {
        {"abcabc", 'b', 2}, {"abc", 'a', 1}, {"abc", 'c', 3}, {"abc", 'z', 0},
        {"", 'a', 0},       {nullptr, 'a', 0}, {"abc", '\0', 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(charpos(c.s, c.c), c.want) << (c.s ? c.s : "(null)") << " " << c.c;
}

TEST(Trimchars, TrimsBothEndsOnly)
{
    struct Case { const char *in; const char *set; const char *want; };
    const Case cases[] = {
        {"  a b \t", "\t ", "a b"}, {"\t\tx", "\t ", "x"}, {"x  ", "\t ", "x"},
        {"x", "\t ", "x"},          {"", "\t ", ""},       {"  \t ", "\t ", ""},
        {"  ab  ", "", "  ab  "},   {"a \t b", "\t ", "a \t b"},
    };
    for (const Case &c : cases) {
        std::string s = c.in;
        EXPECT_STREQ(trimchars(s.data(), c.set), c.want) << '"' << c.in << '"';
    }
}

TEST(Trimchars, NullArguments)
{
    char s[] = " a ";
    EXPECT_EQ(trimchars(nullptr, " "), nullptr);
    EXPECT_EQ(trimchars(s, nullptr), nullptr);
    // The null check returns before any write, so s keeps its blanks.
    EXPECT_STREQ(s, " a ");
}

} // namespace
