/*
 * Checks the routines of pathpart.h by running each table through a routine and comparing the text
 * it returns. A table's third column is filled only where the result differs on a platform without
 * drives, and expected() picks it there. Several tests depend on the static buffers: a pointer
 * kept from one call shows what a later call of the same routine wrote, while each routine leaves
 * the other two buffers alone. The capacity tests build their paths from PATHCAP, so they hold
 * whatever the platform limit is.
 */
#include "incw/pathpart.h"

#include "incw/pathconv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Cases print as their text, or (null).
const char *show(const char *s)
{
    return s != nullptr ? s : "(null)";
}

// The expected result: where the platform has no drives, a colon is an
// ordinary character (and basepart splits a bare name at nothing), so some
// cases give another result there, when one is given.
const char *expected(const char *withdrives, const char *withoutdrives)
{
    // A null third column means the drive result holds on every platform. For example, {"DIR",
    // "DIR\\"} expects "DIR\\" everywhere, while {"C:", "C:", "C:\\"} expects "C:\\" where a colon
    // is an ordinary character.
    return DRIVES || withoutdrives == nullptr ? withdrives : withoutdrives;
}

TEST(Addslash, AppendsUnlessEndedOrBareDrive)
{
    struct Case { const char *before; const char *after; const char *nodrives = nullptr; };
    const Case cases[] = {
        {"", ""},
        {"C:\\DIR", "C:\\DIR\\"},
        {"DIR", "DIR\\"},
        {".", ".\\"},
        {"X:Y", "X:Y\\"},
        {"C:\\DIR\\", "C:\\DIR\\"},
        {"C:\\DIR/", "C:\\DIR/"},
        {"C:\\", "C:\\"},
        {"C:", "C:", "C:\\"},
        {"10:30", "10:30\\"},
    };
    for (const Case &c : cases) {
        char buf[16];
        // Prefilling with 'x' shows whether addslash writes its own terminator. strcpy leaves 'x'
        // in the byte after the NUL, so an appended separator without a new NUL would run into the
        // x bytes.
        memset(buf, 'x', sizeof buf);
        strcpy(buf, c.before);
        // The same buffer comes back in every case, including the empty, ended and bare-drive
        // cases that leave it unchanged.
        EXPECT_EQ(addslash(buf, '\\'), buf);
        EXPECT_STREQ(buf, expected(c.after, c.nodrives)) << c.before;
    }
    EXPECT_EQ(addslash(nullptr, '\\'), nullptr);
}

TEST(Addslash, AppendsTheGivenCharacter)
{
    char buf[8] = "dir";
    EXPECT_STREQ(addslash(buf, '/'), "dir/");
}

TEST(Lastcharpos, FindsTheLastOccurrence)
{
    struct Case { const char *s; char c; int want; };
    // Positions are 1-based. In "C:\\DIR\\X" the last backslash is the seventh byte (C, :, \\, D,
    // I, R, \\), so the result is 7. The zeros cover an absent character, empty text and null.
    const Case cases[] = {
        {"C:\\DIR\\X", '\\', 7}, {"C:\\DIR\\X", '/', 0}, {"\\X", '\\', 1},
        {"X\\", '\\', 2},        {"A:B:C", ':', 4},      {"", 'a', 0},
        {nullptr, 'a', 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(lastcharpos(c.s, c.c), c.want) << show(c.s) << " " << c.c;
}

TEST(Dirpart, SplitsAtTheLastSeparator)
{
    struct Case { const char *path; const char *want; const char *nodrives = nullptr; };
    // Traces of the tricky cases. "C:\\\\X" keeps "C:\\\\", whose four characters are no drive, so
    // the backslash run is trimmed to "C:". "DIR\\/\\FILE" keeps "DIR\\/\\", which trims to
    // "DIR\\/" and then to "DIR\\". "\\\\*.TXT" keeps "\\\\", which is neither a drive (s[1] is
    // not a colon) nor a single slash, so it trims to empty.
    const Case cases[] = {
        {"C:\\DIR\\*.TXT", "C:\\DIR"},
        {"C:\\DIR\\SUB\\", "C:\\DIR\\SUB"},
        {"DIR/SUB/*.TXT", "DIR/SUB"},
        {"C:/DIR/", "C:/DIR"},
        {"C:\\DIR", "C:\\", "C:"},
        {"C:\\*.TXT", "C:\\", "C:"},
        {"C:/*.TXT", "C:/", "C:"},
        {"C:", "C:", ""},
        {"C:*.TXT", "C:*.TXT", ""},
        {"a:b.txt", "a:b.txt", ""},
        {"10:30/*.txt", "10:30"},
        {"A:B\\C", "A:B"},
        {"\\*.TXT", "\\"},
        {"/*.TXT", "/"},
        {"*.TXT", ""},
        {".", ""},
        {"..", ""},
        {".\\*.TXT", "."},
        {"..\\*.TXT", ".."},
        {"A/B\\C/D", "A/B"},
        {"DIR\\\\FILE", "DIR"},
        {"\\\\SERVER\\SHARE\\*.TXT", "\\\\SERVER\\SHARE"},
        {"\\\\*.TXT", ""},
        {"C:\\\\X", "C:"},
        {"DIR\\/\\FILE", "DIR\\"},
    };
    for (const Case &c : cases) {
        const char *got = dirpart(c.path);
        ASSERT_NE(got, nullptr) << c.path;
        EXPECT_STREQ(got, expected(c.want, c.nodrives)) << c.path;
    }
}

TEST(Dirpart, NullForNullOrEmptyPath)
{
    EXPECT_EQ(dirpart(nullptr), nullptr);
    EXPECT_EQ(dirpart(""), nullptr);
}

TEST(Dirpart, EveryCallEmptiesTheBuffer)
{
    // kept points at dirpart's static buffer. The null call clears its first byte before returning
    // null.
    const char *kept = dirpart("C:\\DIR\\X");
    ASSERT_STREQ(kept, "C:\\DIR");
    EXPECT_EQ(dirpart(nullptr), nullptr);
    EXPECT_STREQ(kept, "");   // the same buffer, emptied by the null call
}

TEST(Dirpart, PathsOfCapacityLengthOrMoreHaveNoDirectory)
{
    // "D\" followed by filler: one character short of the limit splits normally.
    std::string path = "D\\" + std::string(PATHCAP - 3, 'x');
    // pathunits counts ASCII as one per byte, whether the system counts UTF-16 units or bytes, so
    // size() is also the character count here.
    ASSERT_EQ(path.size(), static_cast<size_t>(PATHCAP - 1));
    EXPECT_STREQ(dirpart(path.c_str()), "D");
    path += 'x';
    // Now exactly PATHCAP characters. The >= PATHCAP check returns the empty buffer before any
    // separator is looked for, and the appended "\\x" below changes nothing.
    EXPECT_STREQ(dirpart(path.c_str()), "");
    path += "\\x";
    EXPECT_STREQ(dirpart(path.c_str()), "");
}

TEST(Dirpart, DirectoryOfNearlyCapacityFitsWhole)
{
    // The split is at the final backslash, position PATHCAP - 2. copymax keeps "\\" + dir + "\\",
    // and only the trailing backslash is trimmed.
    std::string dir = std::string(PATHCAP - 4, 'd');
    std::string path = "\\" + dir + "\\x";
    ASSERT_EQ(path.size(), static_cast<size_t>(PATHCAP - 1));
    // Comparing the returned pointer with a std::string compares text, not addresses.
    EXPECT_EQ(dirpart(path.c_str()), "\\" + dir);
}

TEST(Namepart, GivesTheLastComponent)
{
    struct Case { const char *path; const char *want; };
    // A backslash anywhere wins, so "A/B\\C/D" gives "C/D" with the slash kept inside. Only the
    // whole path is compared with "." and "..", so "DIR\\.." still gives "..". namepart ignores
    // drives, so "C:" stays whole.
    const Case cases[] = {
        {nullptr, ""},
        {"", ""},
        {".", ""},
        {"..", ""},
        {"C:\\DIR\\*.TXT", "*.TXT"},
        {"DIR/SUB/*.TXT", "*.TXT"},
        {"A/B\\C/D", "C/D"},
        {"\\\\SERVER\\SHARE\\*.TXT", "*.TXT"},
        {"C:\\DIR\\", ""},
        {"*.TXT", "*.TXT"},
        {"C:*.TXT", "C:*.TXT"},
        {"C:", "C:"},
        {"DIR\\..", ".."},
        {".profile", ".profile"},
        {"DIR/.", "."},
    };
    for (const Case &c : cases) {
        const char *got = namepart(c.path);
        ASSERT_NE(got, nullptr) << show(c.path);
        EXPECT_STREQ(got, c.want) << show(c.path);
    }
}

TEST(Namepart, LongComponentIsCutToCapacity)
{
    // PATHCAP + 40 one-byte characters are cut to PATHCAP by copypath, with or without a directory
    // in front.
    std::string path(PATHCAP + 40, 'n');
    EXPECT_EQ(std::string(namepart(path.c_str())), std::string(PATHCAP, 'n'));
    std::string withdir = "D\\" + path;
    EXPECT_EQ(std::string(namepart(withdir.c_str())), std::string(PATHCAP, 'n'));
}

TEST(Namepart, EveryCallClearsTheWholeBuffer)
{
    // buf is namepart's static buffer, which the next call reuses.
    char *buf = namepart("abcdef");
    namepart("x");
    // The bytes after the new terminator are zero too, not the old "cdef".
    EXPECT_EQ(memcmp(buf, "x\0\0\0\0\0\0", 7), 0);
}

TEST(Basepart, RemovesTheExtension)
{
    struct Case { const char *name; const char *want; const char *nodrives = nullptr; };
    // "10:30.txt" with drives: e stops at the dot at index 5, start walks back to index 3 just
    // after the colon, and n = 2 gives "30". Without drives, start reaches 0 and the result is
    // "10:30". "DIR.X\\FOO" with drives: e stops at the backslash (index 5) before reaching the
    // dot, so the result is "DIR.X". Without drives, e stops at the dot and the result is "DIR".
    const Case cases[] = {
        {nullptr, ""},
        {"", ""},
        {"FOO.TXT", "FOO"},
        {"README.TXT.BAK", "README.TXT"},
        {"A.B.C", "A.B"},
        {"FOO.", "FOO"},
        {"FOO", "FOO"},
        {".profile", ""},
        {".", ""},
        {"..", "."},
        {"...", ".."},
        {"C:\\DIR\\FOO.TXT", "FOO", "C:\\DIR\\FOO"},
        {"C:\\X.Y\\FOO.TXT", "FOO", "C:\\X.Y\\FOO"},
        {"\\FOO.TXT", "FOO", "\\FOO"},
        {"C:FOO.TXT", "FOO", "C:FOO"},
        {"C:\\DIR\\FOO", "FOO", "C:\\DIR\\FOO"},
        {"C:FOO", "C:FOO"},
        {"C:\\DIR\\", "", "C:\\DIR\\"},
        {"C:", "", "C:"},
        {"C:.TXT", "", "C:"},
        {"DIR\\.profile", "", "DIR\\"},
        {"DIR/FOO.TXT", "DIR/FOO"},
        {"DIR/", "DIR/"},
        {"DIR.X\\FOO", "DIR.X", "DIR"},
        {"10:30.txt", "30", "10:30"},
        {"11:30.txt", "30", "11:30"},
        {"k:.txt", "", "k:"},
        {"notes\\old.txt", "old", "notes\\old"},
    };
    for (const Case &c : cases) {
        const char *got = basepart(c.name);
        ASSERT_NE(got, nullptr) << show(c.name);
        EXPECT_STREQ(got, expected(c.want, c.nodrives)) << show(c.name);
    }
}

// Without a dot the name goes through copypath. With ".txt" the text before the dot is PATHCAP +
// 10 bytes, and copyunits cuts it to PATHCAP as well.
TEST(Basepart, OverlongNameIsCutToCapacity)
{
    std::string longname(PATHCAP + 10, 'b');
    EXPECT_EQ(std::string(basepart(longname.c_str())), std::string(PATHCAP, 'b'));
    EXPECT_EQ(std::string(basepart((longname + ".txt").c_str())), std::string(PATHCAP, 'b'));
}

TEST(PathBuffers, EachRoutineKeepsItsOwnBuffer)
{
    const char *d = dirpart("A\\B\\C.D");
    const char *n = namepart("A\\B\\C.D");
    const char *b = basepart("C.D");
    // Each later call overwrites only its own routine's buffer, so n and b survive this dirpart,
    // and d survives the namepart and basepart below.
    dirpart("X\\Y");
    EXPECT_STREQ(n, "C.D");
    EXPECT_STREQ(b, "C");
    namepart("Q");
    basepart("R.S");
    EXPECT_STREQ(d, "X");
}

}  // namespace
