#include "incw/listfiles.h"

#include "incw/pathconv.h"
#include "incw/pathpart.h"
#include "incw/testfs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

namespace {

std::string withsep(std::string s, char sep)
{
    std::replace(s.begin(), s.end(), '/', sep);
    std::replace(s.begin(), s.end(), '\\', sep);
    return s;
}

// Changes the current directory for the life of the object.
class InDir {
public:
    explicit InDir(const std::filesystem::path &p) : old_(std::filesystem::current_path())
    {
        std::filesystem::current_path(p);
    }
    ~InDir()
    {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
    }

private:
    std::filesystem::path old_;
};

TEST(Selectentry, ClassAgainstSelector)
{
    // Attribute bits as the enumeration reports them: 0x20 archive, 0x80
    // normal, 0x800 compressed, 0x08 never on a real entry.
    struct Case { std::uint32_t attrs; int selector; bool want; };
    const Case cases[] = {
        // the batch's selector: plain files, whatever else they carry
        {0x20, 8, true},  {0x80, 8, true},   {0x00, 8, true},   {0x820, 8, true},
        {0x21, 8, false}, {0x22, 8, false},  {0x24, 8, false},  {0x10, 8, false},
        {0x08, 8, false}, {0x28, 8, false},
        // a directory selector takes directories whatever their other bits
        {0x10, 0x10, true}, {0x13, 0x10, true}, {0x20, 0x10, false},
        {0x10, 0x18, true}, {0x20, 0x18, false}, {0x18, 0x10, false},
        // other bits count only where the selector holds them too
        {0x21, 0x01, true}, {0x20, 0x01, false}, {0x11, 0x01, false},
        {0x20, 0x09, true}, {0x23, 0x09, true},  {0x22, 0x09, false},
        {0x20, 0x20, true}, {0x21, 0x20, true},  {0x80, 0x20, false},
        {0x30, 0x20, false},
        {0x20, 0, false}, {0x10, 0, false}, {0x00, 0, false},
        // all 32 bits take part
        {0x80000001u, static_cast<int>(0x80000000u), true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(selectentry(c.attrs, c.selector), c.want)
            << std::hex << "attrs 0x" << c.attrs << " selector 0x" << c.selector;
}

// One entry of every kind the listing tells apart, and a file inside the
// subdirectory that must never show up.
class ListfilesTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.file("plain.txt"));
        ASSERT_TRUE(tmp.file("noext"));
        ASSERT_TRUE(tmp.readonlyfile("ro.txt"));
        ASSERT_TRUE(tmp.dir("sub"));
        ASSERT_TRUE(tmp.file("sub/inner.txt"));
        hidden = makehidden(tmp.at(".hid.txt"));
        system = makesystem(tmp.at("sys.txt"));
    }

    std::string dir() const { return tmp.path().string(); }
    std::string all() const { return dir() + PATHSEP + "*.*"; }

    TempDir tmp;
    bool hidden = false;   // whether the platform kept the attribute
    bool system = false;
};

TEST_F(ListfilesTest, SelectorsPickByClass)
{
    if (!hidden || !system)
        GTEST_SKIP() << "the platform keeps no hidden or system attribute here";
    struct Case { int selector; Names want; };
    const Case cases[] = {
        {0x08, {"plain.txt", "noext"}},
        {0x10, {"sub"}},
        {0x12, {"sub"}},   // 0x10 alone counts
        {0x01, {"ro.txt"}},
        {0x02, {".hid.txt"}},
        {0x04, {"sys.txt"}},
        {0x09, {"plain.txt", "noext", "ro.txt"}},
        {0x0F, {"plain.txt", "noext", "ro.txt", ".hid.txt", "sys.txt"}},
        {0, {}},
    };
    for (const Case &c : cases) {
        Listing r = list(all(), 16, c.selector);
        EXPECT_EQ(r.count, static_cast<int>(c.want.size())) << "selector " << c.selector;
        EXPECT_EQ(r.names, c.want) << "selector " << c.selector;
    }
}

TEST_F(ListfilesTest, ArchiveSelectorTakesFilesNotDirectories)
{
    // Which files carry the archive bit is the platform's; none of them is a
    // directory, and the ordinary ones have it.
    Listing r = list(all(), 16, 0x20);
    EXPECT_EQ(r.count, static_cast<int>(r.names.size()));
    EXPECT_EQ(r.names.count("sub"), 0u);
    EXPECT_EQ(r.names.count("plain.txt"), 1u);
    EXPECT_EQ(r.names.count("noext"), 1u);
}

TEST_F(ListfilesTest, WildcardsOfTheLastComponent)
{
    struct Case { const char *name; Names want; };
    const Case cases[] = {
        {"*.txt", {"plain.txt"}},
        {"*", {"plain.txt", "noext"}},
        {"*.*", {"plain.txt", "noext"}},   // a name without a dot too
        {"?lain.txt", {"plain.txt"}},
        {"p????.txt", {"plain.txt"}},
        {"?????", {"noext"}},
        {"????", {}},
        {"n*t", {"noext"}},
        {"plain.txt", {"plain.txt"}},   // no wildcard: that one entry
        {"missing.txt", {}},
        {"sub", {}},   // the directory itself, not a plain file
    };
    for (const Case &c : cases) {
        Listing r = list(dir() + PATHSEP + c.name, 16, 8);
        EXPECT_EQ(r.names, c.want) << c.name;
        EXPECT_EQ(r.count, static_cast<int>(c.want.size())) << c.name;
    }
}

TEST_F(ListfilesTest, DirectoryWithoutWildcardYieldsItself)
{
    Listing r = list(tmp.at("sub"), 16, 0x10);
    EXPECT_EQ(r.names, Names{"sub"});
}

TEST_F(ListfilesTest, BothSlashesSeparate)
{
    const std::string native = tmp.at("sub") + PATHSEP + "*.txt";
    for (char sep : {'/', '\\'}) {
        const std::string pattern = withsep(native, sep);
        const std::string before = pattern;
        Listing r = list(pattern, 16, 8);
        EXPECT_EQ(r.names, Names{"inner.txt"}) << pattern;
        EXPECT_EQ(pattern, before);   // the caller's text is left alone
    }
}

TEST_F(ListfilesTest, DirectoryEndingInASeparatorIsCompleted)
{
    Names want{"plain.txt", "noext"};
    for (char sep : {'/', '\\'}) {
        for (int seps = 1; seps <= 2; seps++) {
            std::string pattern = withsep(dir(), sep) + std::string(seps, sep);
            Listing r = list(pattern, 16, 8);
            EXPECT_EQ(r.names, want) << pattern;
        }
    }
}

TEST_F(ListfilesTest, RelativeAndEmptyPatterns)
{
    Names top{"plain.txt", "noext"};
    struct Case { const char *where; const char *pattern; Names want; };
    const Case cases[] = {
        {"", "", top},             // the current directory
        {"", ".", top},
        {"", "./", top},
        {"", ".\\", top},
        {"", "*.txt", {"plain.txt"}},
        {"sub", "..", top},
        {"sub", "../*.*", top},
        {"sub", "..\\noext", {"noext"}},
        {"sub", "", {"inner.txt"}},
    };
    for (const Case &c : cases) {
        InDir in(tmp.path() / c.where);
        Listing r = list(c.pattern, 16, 8);
        EXPECT_EQ(r.names, c.want) << "in '" << c.where << "': '" << c.pattern << "'";
    }
}

TEST_F(ListfilesTest, DotAndDotDotAreNeverListed)
{
    Listing r = list(all(), 16, 0x10);
    EXPECT_EQ(r.names, Names{"sub"});
    // "sub/." and "sub/.." are searched as they are. POSIX then meets the
    // entries "." and ".." themselves; Windows resolves them and delivers the
    // directory they stand for under its own name.
    for (const char *last : {".", ".."}) {
        Listing dots = list(tmp.at("sub") + PATHSEP + last, 16, 0x10);
        EXPECT_EQ(dots.names.count("."), 0u) << last;
        EXPECT_EQ(dots.names.count(".."), 0u) << last;
        EXPECT_LE(dots.count, 1) << last;
    }
}

TEST_F(ListfilesTest, NoMatchGivesAnEmptyAllocatedList)
{
    for (const std::string &pattern :
         {dir() + PATHSEP + "*.none", tmp.at("nodir") + PATHSEP + "*.*"}) {
        Listing r = list(pattern, 4, 8);
        EXPECT_EQ(r.count, 0) << pattern;
        EXPECT_TRUE(r.allocated) << pattern;
    }
}

TEST(Listfiles, CapacityCutsOnlyAtASelectedEntry)
{
    TempDir tmp;
    for (const char *name : {"a.txt", "b.txt", "c.txt"})
        ASSERT_TRUE(tmp.file(name));
    // Entries that are not selected do not count, wherever they come.
    ASSERT_TRUE(tmp.dir("d1"));
    ASSERT_TRUE(tmp.dir("d2"));
    ASSERT_TRUE(tmp.readonlyfile("r.txt"));
    const std::string pattern = tmp.at("*.*");
    const Names files{"a.txt", "b.txt", "c.txt"};

    Listing exact = list(pattern, 3, 8);
    EXPECT_EQ(exact.count, 3);
    EXPECT_EQ(exact.names, files);

    for (int capacity : {1, 2}) {
        Listing cut = list(pattern, capacity, 8);
        EXPECT_EQ(cut.count, capacity);
        EXPECT_EQ(cut.names.size(), static_cast<size_t>(capacity));
        EXPECT_TRUE(std::includes(files.begin(), files.end(), cut.names.begin(),
                                  cut.names.end()));
    }

    Listing dirs = list(pattern, 2, 0x10);
    EXPECT_EQ(dirs.names, (Names{"d1", "d2"}));
}

TEST(Listfiles, CapacityOfZeroOrLessListsNothing)
{
    TempDir tmp;
    ASSERT_TRUE(tmp.file("a.txt"));
    for (int capacity : {0, -1}) {
        FileList files = nullptr;
        EXPECT_EQ(listfiles(tmp.at("*.*").c_str(), &files, capacity, 8), 0);
        EXPECT_NE(files, nullptr);
        free(files);
    }
}

TEST(Listfiles, OverlongPatternIsRefusedNotCut)
{
    TempDir tmp;
    ASSERT_TRUE(tmp.file("a.txt"));
    // Any cut of this pattern ending in "**" would still match a.txt.
    std::string dir = padded(tmp.path().string(), PATHCAP - 2);
    ASSERT_EQ(dir.size(), static_cast<size_t>(PATHCAP - 2));
    std::string pattern = dir + PATHSEP + "**";
    ASSERT_EQ(pattern.size(), static_cast<size_t>(PATHCAP + 1));
    Listing r = list(pattern, 4, 8);
    EXPECT_EQ(r.count, 0);
    EXPECT_TRUE(r.allocated);
}

TEST(Listfiles, CompletionThatDoesNotFitIsRefused)
{
    TempDir tmp;
    ASSERT_TRUE(tmp.file("a.txt"));
    // A pattern ending in a separator gains "*.*": from PATHCAP - 2 characters
    // on, that no longer fits.
    std::string dir = padded(tmp.path().string(), PATHCAP - 3);
    ASSERT_EQ(dir.size(), static_cast<size_t>(PATHCAP - 3));
    Listing r = list(dir + PATHSEP, 4, 8);
    EXPECT_EQ(r.count, 0);
    EXPECT_TRUE(r.allocated);
}

}  // namespace
