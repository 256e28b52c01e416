#include "incw/pathconv.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each case: the text, then its characters where the system counts UTF-16
// units and where it counts bytes.
struct Count {
    const char *text;
    std::size_t utf16;
    std::size_t bytes;
};

const Count counts[] = {
    {"", 0, 0},
    {"C:\\notes\\a.txt", 14, 14},
    {"caf\xC3\xA9", 4, 5},                  // é: two bytes, one unit
    {"\xE6\x97\xA5\xE6\x9C\xAC", 2, 6},     // two CJK characters
    {"\xF0\x9F\x98\x80", 2, 4},             // beyond U+FFFF: a surrogate pair
    {"\x80\x80\x80\x80\x80\x80\x80", 3, 7}, // no UTF-8: a character per three bytes
};

TEST(PathUnits, CountedAsTheSystemCountsThem)
{
    for (const Count &c : counts) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(pathunits(c.text), platform::PATH_UNITS_UTF16 ? c.utf16 : c.bytes);
    }
    EXPECT_EQ(pathunits(nullptr), 0u);
    EXPECT_EQ(pathunits("abcdef", 2), 2u);
}

// A cut keeps whole characters where they are units, and never more bytes
// than the units allow.
TEST(PathUnits, CopiesCutAtACharacter)
{
    struct Cut {
        const char *src;
        std::size_t units;
        const char *utf16;
        const char *bytes;
    };
    const Cut cuts[] = {
        {"abc", 2, "ab", "ab"},
        {"a\xF0\x9F\x98\x80" "b", 2, "a", "a\xF0"},
        {"a\xF0\x9F\x98\x80" "b", 3, "a\xF0\x9F\x98\x80", "a\xF0\x9F"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", 1, "\xE6\x97\xA5", "\xE6"},
        {"\x80\x80\x80\x80\x80\x80\x80", 2, "\x80\x80\x80\x80\x80\x80", "\x80\x80"},
    };
    for (const Cut &c : cuts) {
        SCOPED_TRACE(c.src);
        char buf[64];
        EXPECT_EQ(std::string(copypath(buf, c.src, c.units)),
                  platform::PATH_UNITS_UTF16 ? c.utf16 : c.bytes);
    }
    char buf[8];
    EXPECT_EQ(std::string(copyunits(buf, "abcdef", 3, 10)), "abc");
}

// PATHCAP characters of any text fit a path buffer.
TEST(PathUnits, ACapacityOfAnyTextFitsAPathBuffer)
{
    const std::string widest = platform::PATH_UNITS_UTF16 ? "\xE6\x97\xA5" : "x";
    std::string text;
    while (pathunits(text.c_str()) < static_cast<std::size_t>(PATHCAP))
        text += widest;
    EXPECT_EQ(text.size() + 1, static_cast<std::size_t>(PATHROOM));
    std::string junk(PATHROOM * 2, '\x80');
    char buf[PATHROOM];
    EXPECT_LT(std::string(copypath(buf, junk.c_str(), PATHCAP)).size(),
              static_cast<std::size_t>(PATHROOM));
}

}  // namespace
