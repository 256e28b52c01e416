/*
 * Checks the line reader against a table of inputs, each read by successive calls on one stream,
 * with the stored bytes and the result that each call must give. Further tests cover a null
 * buffer, wrap mode reading no byte beyond capacity, and the discard limit ending the process.
 */
#include "incw/fgetstrw.h"

#include "incw/strhelp.h"
#include "incw/testfs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

struct Line {
    std::string text;   // the bytes stored before the terminator
    int result;
};

// cap, tabwidth and strip hold for every call of a case, and the calls share one stream, so each
// call sees what the previous one left, as in wrap mode where the rest of a line comes back as the
// next line.
struct Case {
    const char *name;
    std::string input;
    int cap;
    int tabwidth;
    int strip;
    std::vector<Line> calls;   // successive reads and what each must give
};

void runCase(const Case &c)
{
    SCOPED_TRACE(c.name);
    ByteFile file(c.input);
    ASSERT_NE(file.fp(), nullptr);
    // Eight spare bytes filled with '#' mean that even cap 0 leaves room for the terminator, and a
    // stray write shows up as a byte other than the expected NUL; the buffer is not refilled
    // between calls.
    std::vector<char> buf(static_cast<size_t>(c.cap > 0 ? c.cap : 0) + 8, '#');
    for (size_t i = 0; i < c.calls.size(); i++) {
        const Line &want = c.calls[i];
        int got = fgetstr(buf.data(), c.cap, file.fp(), c.tabwidth, c.strip);
        EXPECT_EQ(got, want.result) << "call " << i;
        // Exactly text.size() bytes are compared, so stored NULs count as bytes instead of ending
        // the string.
        std::string stored(buf.data(), want.text.size());
        EXPECT_EQ(printable(stored), printable(want.text)) << "call " << i;
        EXPECT_EQ(buf[want.text.size()], '\0') << "call " << i << ": not terminated there";
    }
}

const std::string FF = "\xFF";

// Worked case: 3000 x's with cap 1024 give two full buffers returning 'x', then 3000 - 2048 = 952
// bytes ending at the line feed (10), then -1 at end of input.
const Case cases[] = {
    {"tab becomes tabwidth spaces", "a\tb\n", 1024, 3, 1, {{"a   b", 10}, {"", -1}}},
    {"no tab stops", "abc\td\n", 1024, 4, 1, {{"abc    d", 10}}},
    {"tabwidth 0 keeps the tab", "a\tb\n", 1024, 0, 1, {{"a\tb", 10}}},
    {"carriage returns dropped anywhere", "a\rb\r\r\n", 1024, 2, 1, {{"ab", 10}}},
    {"NUL, 0x1A stored as they come", "a\0b\x1A\n"s, 1024, 2, 1, {{"a\0b\x1A"s, 10}}},
    {"strip: spaces past capacity dropped", "ab\tcd\nxy\n", 4, 4, 1,
     {{"ab  ", 10}, {"xy", 10}, {"", -1}}},
    {"wrap: spaces past capacity not carried", "ab\tcd\nxy\n", 4, 4, 0,
     {{"ab  ", 9}, {"cd", 10}, {"xy", 10}, {"", -1}}},
    {"wrap: full buffer returns the last byte", "abcd\nxy\n", 4, 2, 0,
     {{"abcd", 'd'}, {"", 10}, {"xy", 10}}},
    {"strip: the discard consumes the line feed", "abcd\nxy\n", 4, 2, 1,
     {{"abcd", 10}, {"xy", 10}}},
    {"wrap: a tab fills the buffer", "ab\t\n", 4, 2, 0, {{"ab  ", 9}, {"", 10}, {"", -1}}},
    {"strip: 0xFF ends the discard", "abcdef" + FF + "gh\n", 4, 2, 1,
     {{"abcd", 255}, {"gh", 10}}},
    {"wrap: 0xFF as last stored byte", "abc" + FF + "z\n", 4, 2, 0,
     {{"abc" + FF, 255}, {"z", 10}}},
    {"wrap: NUL as last stored byte", "abc\0z\n"s, 4, 2, 0, {{"abc\0"s, 0}, {"z", 10}}},
    {"last line without line feed", "xy", 1024, 2, 1, {{"xy", 10}, {"", -1}, {"", -1}}},
    {"empty input", "", 1024, 2, 1, {{"", -1}}},
    {"carriage returns only", "\r\r\r", 1024, 2, 1, {{"", -1}}},
    {"strip: end of input right after a full buffer", "abcd", 4, 2, 1,
     {{"abcd", 10}, {"", -1}}},
    {"strip: end of input inside the discard", "abcdefg", 4, 2, 1, {{"abcd", 10}, {"", -1}}},
    {"strip, capacity 0: each call drops a line", "abc\ndef\n", 0, 2, 1,
     {{"", 10}, {"", 10}, {"", -1}}},
    {"wrap, capacity 0: nothing is read", "abc\n", 0, 2, 0, {{"", 0}, {"", 0}}},
    {"wrap: 3000 bytes give 1024, 1024, 952", std::string(3000, 'x') + "\n", 1024, 2, 0,
     {{std::string(1024, 'x'), 'x'},
      {std::string(1024, 'x'), 'x'},
      {std::string(952, 'x'), 10},
      {"", -1}}},
    {"wrap: exactly capacity leaves an empty rest", std::string(1024, 'y') + "\n", 1024, 2, 0,
     {{std::string(1024, 'y'), 'y'}, {"", 10}, {"", -1}}},
    {"strip: 199999 dropped bytes pass", "abcd" + std::string(199999, 'z') + "\nnext\n", 4,
     2, 1, {{"abcd", 10}, {"next", 10}}},
};

TEST(Fgetstr, ResultTable)
{
    for (const Case &c : cases)
        runCase(c);
}

TEST(Fgetstr, NullBufferReadsNothing)
{
    ByteFile file("abc\n");
    ASSERT_NE(file.fp(), nullptr);
    EXPECT_EQ(fgetstr(nullptr, 10, file.fp(), 2, 1), 0);
    // The null buffer is refused before any read, so the stream stays at offset 0.
    EXPECT_EQ(ftell(file.fp()), 0);
}

TEST(Fgetstr, WrapModeLeavesTheRestInTheStream)
{
    ByteFile file("abcdef\n");
    ASSERT_NE(file.fp(), nullptr);
    char buf[8];
    EXPECT_EQ(fgetstr(buf, 4, file.fp(), 2, 0), 'd');
    EXPECT_EQ(ftell(file.fp()), 4);   // no byte read beyond what fits
}

// With 4 bytes stored, the discard reaches DISCARD_LIMIT on the 200000th 'z' before it reads the
// line feed; the table's 199999-byte case is one byte short of that and passes.
TEST(FgetstrDeathTest, TwoHundredThousandDroppedBytesAreFatal)
{
    // The 200000th dropped byte is fatal even with the line feed right after it.
    ByteFile file("abcd" + std::string(200000, 'z') + "\nnext\n");
    ASSERT_NE(file.fp(), nullptr);
    EXPECT_EXIT(
        {
            file.removeatexit();
            char buf[8];
            fgetstr(buf, 4, file.fp(), 2, 1);
        },
        exitedFatally, "");
}

} // namespace
