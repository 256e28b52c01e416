// The listing over what only POSIX file systems have: symlinks, FIFOs,
// case-sensitive names, and paths long enough to reach the capacity exactly.
#include "incw/dirscan.h"
#include "incw/listfiles.h"
#include "incw/pathconv.h"
#include "incw/testfs.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>

namespace {

// The names a listing of up to 32 entries gives.
Names listed(const std::string &pattern, int selector)
{
    // The returned count must agree with the number of names received.
    Listing r = list(pattern, 32, selector);
    EXPECT_EQ(r.count, static_cast<int>(r.names.size())) << pattern;
    return r.names;
}

// Every kind of entry the enumeration tells apart.
class PosixEntries : public testing::Test {
protected:
    // The links use relative targets, so they resolve inside tmp; "missing" is never created,
    // which leaves dangling without a target.
    void SetUp() override
    {
        ASSERT_TRUE(tmp.file("plain"));
        ASSERT_TRUE(tmp.readonlyfile("ro"));
        ASSERT_TRUE(tmp.file(".dotfile"));
        ASSERT_TRUE(tmp.dir("dir"));
        ASSERT_TRUE(tmp.dir(".dotdir"));
        ASSERT_EQ(chmod(tmp.at("dir").c_str(), 0555), 0);   // read-only directory
        ASSERT_TRUE(makesystem(tmp.at("fifo")));
        ASSERT_EQ(symlink("plain", tmp.at("tofile").c_str()), 0);
        ASSERT_EQ(symlink("ro", tmp.at("toro").c_str()), 0);
        ASSERT_EQ(symlink("dir", tmp.at("todir").c_str()), 0);
        ASSERT_EQ(symlink("missing", tmp.at("dangling").c_str()), 0);
        ASSERT_EQ(symlink("fifo", tmp.at("tofifo").c_str()), 0);
    }
    TempDir tmp;
};

TEST_F(PosixEntries, AttributesOfEveryKind)
{
    // Expected attributes: a leading dot, and the "." and ".." entries, give hidden; each link
    // that resolves carries its target's bits, while dangling, like the FIFO, comes out as system
    // only.
    const std::map<std::string, std::uint32_t> want = {
        {".", ATTR_DIRECTORY | ATTR_HIDDEN},
        {"..", ATTR_DIRECTORY | ATTR_HIDDEN},
        {"plain", ATTR_ARCHIVE},
        {"ro", ATTR_ARCHIVE | ATTR_READONLY},
        {".dotfile", ATTR_ARCHIVE | ATTR_HIDDEN},
        {"dir", ATTR_DIRECTORY | ATTR_READONLY},
        {".dotdir", ATTR_DIRECTORY | ATTR_HIDDEN},
        {"fifo", ATTR_SYSTEM},
        {"tofile", ATTR_ARCHIVE},
        {"toro", ATTR_ARCHIVE | ATTR_READONLY},
        {"todir", ATTR_DIRECTORY | ATTR_READONLY},
        {"dangling", ATTR_SYSTEM},
        {"tofifo", ATTR_SYSTEM},
    };
    std::map<std::string, std::uint32_t> got;
    DirEntry e;
    // This is the raw enumeration, not listfiles, so "." and ".." appear here; emplace returns
    // false for a name met twice.
    DirScan *scan = scanfirst(tmp.at("*").c_str(), &e);
    ASSERT_NE(scan, nullptr);
    do {
        EXPECT_TRUE(got.emplace(e.name, e.attrs).second) << "twice: " << e.name;
    } while (scannext(scan, &e));
    scanclose(scan);
    EXPECT_EQ(got, want);
}

TEST_F(PosixEntries, SymlinksListLikeTheirTargets)
{
    // Selector 8 needs the plain class: plain and tofile carry only archive, which gets 0x08
    // added, while the read-only, hidden, system and directory entries do not get it.
    EXPECT_EQ(listed(tmp.at("*.*"), 8), (Names{"plain", "tofile"}));
    EXPECT_EQ(listed(tmp.at("*.*"), 0x10), (Names{"dir", ".dotdir", "todir"}));
    EXPECT_EQ(listed(tmp.at("*.*"), 0x04), (Names{"fifo", "dangling", "tofifo"}));
    EXPECT_EQ(listed(tmp.at("*.*"), 0x01), (Names{"ro", "toro"}));
    EXPECT_EQ(listed(tmp.at("*.*"), 0x02), (Names{".dotfile"}));
    // Archive 0x20 picks each non-directory that carries it; the FIFO, dangling and tofifo carry
    // only system and are left out.
    EXPECT_EQ(listed(tmp.at("*.*"), 0x20),
              (Names{"plain", "ro", ".dotfile", "tofile", "toro"}));
}

TEST_F(PosixEntries, NameWithoutWildcardFindsThatEntry)
{
    EXPECT_EQ(listed(tmp.at("tofile"), 8), Names{"tofile"});
    // dangling is reported as system, so the plain selector skips it and selector 4 finds it.
    EXPECT_EQ(listed(tmp.at("dangling"), 8), Names{});
    EXPECT_EQ(listed(tmp.at("dangling"), 4), Names{"dangling"});
    EXPECT_EQ(listed(tmp.at("todir"), 0x10), Names{"todir"});
}

TEST(PosixListing, LetterCaseCounts)
{
    TempDir tmp;
    ASSERT_TRUE(tmp.file("Mixed.Txt"));
    ASSERT_TRUE(tmp.file("mixed.txt"));
    // Names match case-sensitively: "*.txt" misses "Mixed.Txt", and "MIXED.TXT" matches neither
    // file.
    EXPECT_EQ(listed(tmp.at("*.txt"), 8), Names{"mixed.txt"});
    EXPECT_EQ(listed(tmp.at("M*"), 8), Names{"Mixed.Txt"});
    EXPECT_EQ(listed(tmp.at("MIXED.TXT"), 8), Names{});
}

TEST(PosixListing, RootFolder)
{
    // The folder of "/NAME" is the root itself, not the current folder.
    Names dirs = listed("/*", 0x10);
    EXPECT_EQ(dirs.count("tmp"), 1u);
    EXPECT_EQ(dirs.count("usr"), 1u);
}

TEST(PosixListing, BackslashesSeparate)
{
    TempDir tmp;
    ASSERT_TRUE(tmp.dir("sub"));
    ASSERT_TRUE(tmp.file("sub/x.txt"));
    std::string pattern = tmp.path().string() + "\\sub\\*.txt";
    EXPECT_EQ(listed(pattern, 8), Names{"x.txt"});
    // A pattern ending in a separator is completed with "*.*" after its backslashes are turned
    // into the separator.
    EXPECT_EQ(listed(tmp.path().string() + "\\sub\\", 8), Names{"x.txt"});
}

TEST(PosixListing, PatternsUpToTheCapacityAreSearched)
{
    TempDir tmp;
    ASSERT_TRUE(tmp.file("a.txt"));
    // PATHCAP characters exactly, wildcard last.
    std::string full = padded(tmp.path().string(), PATHCAP - 2) + "/*";
    ASSERT_EQ(full.size(), static_cast<size_t>(PATHCAP));
    EXPECT_EQ(listed(full, 8), Names{"a.txt"});
    // One more is refused.
    EXPECT_EQ(listed(full + "*", 8), Names{});

    // Completion to exactly PATHCAP characters fits; one more does not.
    std::string dir = padded(tmp.path().string(), PATHCAP - 4);
    // PATHCAP - 4 plus "/" plus "*.*" is PATHCAP and is searched; from PATHCAP - 3 the completed
    // copy is PATHCAP + 1 and the result is 0.
    EXPECT_EQ(listed(dir + "/", 8), Names{"a.txt"});
    dir = padded(tmp.path().string(), PATHCAP - 3);
    EXPECT_EQ(listed(dir + "/", 8), Names{});
}

}  // namespace
