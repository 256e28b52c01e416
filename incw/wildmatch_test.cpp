#include "incw/wildmatch.h"

#include <gtest/gtest.h>

namespace {

TEST(Wildmatch, Table)
{
    struct Case { const char *pattern; const char *name; bool want; };
    const Case cases[] = {
        // literal text, letter case counts
        {"a.txt", "a.txt", true},
        {"a.txt", "A.TXT", false},
        {"a.txt", "a.txt2", false},
        {"a.txt", "a.tx", false},
        {"", "", true},
        {"", "a", false},
        {"a", "", false},
        // '*' takes any run, dots included, also the empty one
        {"*", "", true},
        {"*", "anything.at.all", true},
        {"*", ".hidden", true},
        {"*.txt", "a.txt", true},
        {"*.txt", ".txt", true},
        {"*.txt", "a.b.txt", true},
        {"*.txt", "a.txt.bak", false},
        {"*.txt", "atxt", false},
        {"a*", "a", true},
        {"a*b", "ab", true},
        {"a*b", "axxbxxb", true},
        {"a*b", "axxbxxc", false},
        {"a*b*c", "abxbxc", true},
        {"a*b*c", "acb", false},
        {"**", "x", true},
        {"*a*a*a", "aaa", true},
        {"*a*a*a", "aa", false},
        // '?' takes exactly one character, a dot too
        {"?", "a", true},
        {"?", "", false},
        {"?", "ab", false},
        {"a?c", "a.c", true},
        {"??.txt", "ab.txt", true},
        {"??.txt", "a.txt", false},
        {"*?", "", false},
        {"*?", "x", true},
        {"?*?", "x", false},
        // no brackets and no escapes: they stand for themselves
        {"[ab]", "a", false},
        {"[ab]", "[ab]", true},
        {"\\*", "\\x", true},
        {"\\*", "*", false},
        // "*.*" is every name, as on Windows; other dotted patterns are not special
        {"*.*", "noext", true},
        {"*.*", "a.b", true},
        {"*.*", ".profile", true},
        {"*.*", ".", true},
        {"a*.*", "abc", false},
        {"a*.*", "abc.d", true},
        {"*.", "abc", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(wildmatch(c.pattern, c.name), c.want)
            << '"' << c.pattern << "\" vs \"" << c.name << '"';
}

TEST(Wildmatch, NullMatchesNothing)
{
    EXPECT_FALSE(wildmatch(nullptr, "a"));
    EXPECT_FALSE(wildmatch("*", nullptr));
}

}  // namespace
