// The conversion of one file with each of its file operations failing in
// turn: whatever fails, the file is left exactly as it was (or converted
// whole), the backup holds the original once it exists, no temporary file is
// left, and the message says what failed.
#include "app/convert.h"

#include "app/fileops.h"
#include "incw/pathconv.h"
#include "incw/testfs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace {

namespace fs = std::filesystem;

// --- Fault injection --------------------------------------------------------

// The call of one operation that fails, and what it returns then.
struct Fault {
    std::string op;   // "" for none
    int nth = 0;      // 1 for the first call
    int result = FS_FAILED;
};

// The faults of a case: up to two calls that fail.
Fault faults[2];
std::map<std::string, int> calls;
std::mutex callslock;   // a large file is written by a helper thread
thread_local int result = FS_FAILED;   // what the failing call returns

// Counts a call of op; true when it is one to fail.
bool hit(const char *op)
{
    std::lock_guard<std::mutex> hold(callslock);
    int n = ++calls[op];
    for (const Fault &f : faults)
        if (f.op == op && f.nth == n) {
            result = f.result;
            return true;
        }
    return false;
}

int removefile(Folder *f, const char *name)
{
    return hit("removefile") ? result : fsdefault.removefile(f, name);
}

int makelink(Folder *f, const char *name, const char *linkname)
{
    return hit("makelink") ? result : fsdefault.makelink(f, name, linkname);
}

int renamenoreplace(Folder *f, const char *from, const char *to)
{
    return hit("renamenoreplace") ? result : fsdefault.renamenoreplace(f, from, to);
}

int sameentry(Folder *f, const char *a, const char *b)
{
    return hit("sameentry") ? 0 : fsdefault.sameentry(f, a, b);
}

int openinput(Folder *f, const char *name, FileHandle *file, FileMeta *meta)
{
    return hit("openinput") ? result : fsdefault.openinput(f, name, file, meta);
}

long readfile(FileHandle file, char *buf, size_t n)
{
    return hit("readfile") ? -1 : fsdefault.readfile(file, buf, n);
}

int createtemp(Folder *f, const FileMeta *meta, char *name, FileHandle *file)
{
    return hit("createtemp") ? result : fsdefault.createtemp(f, meta, name, file);
}

int writefile(FileHandle file, const char *buf, size_t n)
{
    return hit("writefile") ? result : fsdefault.writefile(file, buf, n);
}

int setmeta(Folder *f, FileHandle file, const FileMeta *meta)
{
    return hit("setmeta") ? result : fsdefault.setmeta(f, file, meta);
}

int closefile(FileHandle file)
{
    // The file is closed even when the close is made to fail: a failed close
    // still releases the descriptor.
    int r = fsdefault.closefile(file);
    return hit("closefile") ? result : r;
}

int replacefile(Folder *f, const char *from, const char *to)
{
    return hit("replacefile") ? result : fsdefault.replacefile(f, from, to);
}

// --- Fixture ----------------------------------------------------------------

// A folder with one file to convert, the run's buffers set up for it, and the
// operations table counting calls and failing the one chosen.
class ConvertFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string dir = tmp.path().string();
        if (dir.back() != PATHSEP)
            dir += PATHSEP;
        ASSERT_LE(dir.size(), static_cast<size_t>(PATHCAP) - 20);
        strcpy(p.dir, dir.c_str());
        strcpy(p.full, dir.c_str());
        p.namepos = dir.size();
        ASSERT_EQ(fsops.openfolder(p.dir, &p.folder), FS_OK);
        faults[0] = faults[1] = Fault{};
        calls.clear();
        fsops = FsOps{fsdefault.openfolder, fsdefault.closefolder, fsdefault.folderid,
                      removefile, makelink, renamenoreplace, sameentry, openinput, readfile,
                      createtemp, writefile, setmeta, closefile, replacefile};
    }

    void TearDown() override
    {
        fsops = fsdefault;
        fsops.closefolder(p.folder);
    }

    // Converts name with the default settings; the outcome and what it printed.
    Outcome convert(const char *name, std::string *out)
    {
        RunSettings rs;
        ::testing::internal::CaptureStdout();
        Outcome o = convertfile(&p, name, rs);
        fflush(stdout);
        *out = ::testing::internal::GetCapturedStdout();
        return o;
    }

    std::string full(const char *name) const { return std::string(p.dir) + name; }

    TempDir tmp;
    RunPaths p;
};

// Big enough for several reads.
std::string original(size_t size = 600 * 1024)
{
    std::string s;
    for (int i = 0; s.size() < size; i++)
        s += "line\t" + std::to_string(i) + "\r\n";
    return s;
}

std::string converted(const std::string &in)
{
    std::string out;
    for (char c : in) {
        if (c == '\t')
            out += "  ";
        else if (c != '\r')
            out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return out;
}

enum class Left {
    Untouched,       // a.txt as it was, no a.bak
    OldBackupKept,   // a.txt as it was, the older a.bak as it was
    Converted,       // a.txt converted, a.bak the original
};

struct FaultCase {
    const char *what;
    Fault fault;
    Fault also;          // a second failing call, when the first leads to another path
    bool oldbackup;      // an older a.bak is there before the run
    Outcome outcome;
    Left left;
    const char *message;   // the last line printed; %F the full path, %B the backup's
};

const FaultCase faultcases[] = {
    {"older backup cannot be replaced", {"replacefile", 1}, {}, true, Outcome::Failed,
     Left::OldBackupKept, "Error: Couldn't rename %F as %B"},
    {"link fails", {"makelink", 1}, {}, false, Outcome::Failed, Left::Untouched,
     "Error: Couldn't rename %F as %B"},
    {"the link made aside for an older backup fails", {"makelink", 2}, {}, true,
     Outcome::Failed, Left::OldBackupKept, "Error: Couldn't rename %F as %B"},
    {"name too long for a backup", {"makelink", 1, FS_NAMETOOLONG}, {}, false, Outcome::Skipped,
     Left::Untouched, "Error: Backup path too long, skipped: %F"},
    {"no hard links: renamed instead", {"makelink", 1, FS_NOLINK}, {}, false, Outcome::Done,
     Left::Converted, "3 lines(s) processed"},
    {"no hard links, and the rename fails", {"makelink", 1, FS_NOLINK}, {"renamenoreplace", 1}, false, Outcome::Failed,
     Left::Untouched, "Error: Couldn't rename %F as %B"},
    {"no hard links, and the input cannot be opened: renamed back", {"makelink", 1, FS_NOLINK},
     {"openinput", 1}, false, Outcome::Failed, Left::Untouched, "Error: Can't open %B for input"},
    {"input cannot be opened", {"openinput", 1}, {}, false, Outcome::Failed, Left::Untouched,
     "Error: Can't open %B for input"},
    {"input is no regular file", {"openinput", 1, FS_NOTFILE}, {}, true, Outcome::Failed,
     Left::Untouched, "Error: Can't open %B for input"},
    {"new file's path too long", {"createtemp", 1, FS_NAMETOOLONG}, {}, false, Outcome::Skipped,
     Left::Untouched, "Error: Path too long, skipped: %F"},
    {"new file cannot be made", {"createtemp", 1}, {}, false, Outcome::Failed, Left::Untouched,
     "Error: Can't open %F for output"},
    {"first read fails", {"readfile", 1}, {}, false, Outcome::Failed, Left::Untouched,
     "Error: Can't read %B"},
    {"a later read fails", {"readfile", 3}, {}, false, Outcome::Failed, Left::Untouched,
     "Error: Can't read %B"},
    {"first write fails", {"writefile", 1}, {}, false, Outcome::Failed, Left::Untouched,
     "Error: Can't write %F"},
    {"a later write fails", {"writefile", 2}, {}, false, Outcome::Failed, Left::Untouched,
     "Error: Can't write %F"},
    {"owner and mode cannot be set", {"setmeta", 1}, {}, false, Outcome::Failed, Left::Untouched,
     "Error: Can't write %F"},
    {"closing the input fails: nothing lost", {"closefile", 1}, {}, false, Outcome::Done,
     Left::Converted, "3 lines(s) processed"},
    {"closing the new file fails", {"closefile", 2}, {}, false, Outcome::Failed, Left::Untouched,
     "Error: Can't write %F"},
    {"the last rename fails", {"replacefile", 1}, {}, false, Outcome::Failed, Left::Untouched,
     "Error: Can't write %F"},
};

std::string lastline(const std::string &out)
{
    std::string s = out;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    size_t nl = s.find_last_of('\n');
    return nl == std::string::npos ? s : s.substr(nl + 1);
}

std::string expand(const char *format, const std::string &f, const std::string &b)
{
    std::string s = format;
    for (size_t at; (at = s.find("%F")) != std::string::npos;)
        s.replace(at, 2, f);
    for (size_t at; (at = s.find("%B")) != std::string::npos;)
        s.replace(at, 2, b);
    return s;
}

TEST_F(ConvertFile, EveryFailureLeavesTheFileAsItWas)
{
    const std::string small = "one\ttab\ntwo\r\nthree\n";
    // Reads and writes fail on a file of several blocks, written as it is
    // converted, and on one large enough to be written by a helper thread;
    // the other calls on a small one.
    const std::string blocks = original();
    const std::string large = original(3 << 20);
    for (const FaultCase &c : faultcases) {
        const bool big = c.fault.op == "readfile" || c.fault.op == "writefile";
        for (const std::string *sample : {&small, &blocks, &large}) {
            if (big == (sample == &small))
                continue;
            const std::string &data = *sample;
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(data.size()) + " bytes");
            for (const auto &e : fs::directory_iterator(tmp.path()))
                fs::remove(e.path());
            tmp.write("a.txt", data);
            if (c.oldbackup)
                tmp.write("a.bak", "older backup");
            p.backups.clear();
            calls.clear();
            faults[0] = c.fault;
            faults[1] = c.also;

            std::string out;
            Outcome o = convert("a.txt", &out);
            faults[0] = faults[1] = Fault{};

            EXPECT_EQ(o, c.outcome);
            EXPECT_EQ(lastline(out), expand(c.message, full("a.txt"), full("a.bak")));
            for (const Fault &f : {c.fault, c.also})
                EXPECT_GE(calls[f.op], f.nth) << f.op << ": the fault was never reached";
            switch (c.left) {
            case Left::Untouched:
                EXPECT_EQ(tmp.names(), (Names{"a.txt"}));
                EXPECT_EQ(tmp.read("a.txt"), data);
                break;
            case Left::OldBackupKept:
                EXPECT_EQ(tmp.names(), (Names{"a.txt", "a.bak"}));
                EXPECT_EQ(tmp.read("a.txt"), data);
                EXPECT_EQ(tmp.read("a.bak"), "older backup");
                break;
            case Left::Converted:
                EXPECT_EQ(tmp.names(), (Names{"a.txt", "a.bak"}));
                EXPECT_EQ(tmp.read("a.txt"), converted(data));
                EXPECT_EQ(tmp.read("a.bak"), data);
                break;
            }
        }
    }
}

// When the file's name no longer names the backup's file at the moment of
// the roll-back (someone replaced it), the backup is the only copy of the
// original left, and stays.
TEST_F(ConvertFile, RollBackKeepsABackupThatIsNoLongerTheFile)
{
    tmp.write("a.txt", "x\n");
    faults[0] = Fault{"createtemp", 1};
    fsops.sameentry = [](Folder *, const char *, const char *) { return 0; };
    std::string out;
    EXPECT_EQ(convert("a.txt", &out), Outcome::Failed);
    EXPECT_EQ(tmp.names(), (Names{"a.txt", "a.bak"}));
    EXPECT_EQ(tmp.read("a.bak"), "x\n");
}

// A backup left by a run that was killed is a second name of the file itself:
// it is replaced by the same file, and the conversion goes on.
TEST_F(ConvertFile, BackupAlreadyASecondNameOfTheFile)
{
    tmp.write("a.txt", "x\ty\n");
    fs::create_hard_link(tmp.path() / "a.txt", tmp.path() / "a.bak");
    std::string out;
    EXPECT_EQ(convert("a.txt", &out), Outcome::Done);
    EXPECT_EQ(tmp.names(), (Names{"a.txt", "a.bak"}));
    EXPECT_EQ(tmp.read("a.txt"), "x  y\r\n");
    EXPECT_EQ(tmp.read("a.bak"), "x\ty\n");
}

TEST_F(ConvertFile, ConvertsAndReportsInOrder)
{
    tmp.write("a.txt", "a\tb\r\n\nc");
    tmp.write("a.bak", "older backup");
    std::string out;
    ASSERT_EQ(convert("a.txt", &out), Outcome::Done);
    std::string f = full("a.txt"), b = full("a.bak");
    EXPECT_EQ(out, "Processing: " + f + "\nBacked up:  " + f + "\r\nAs:         " + b +
                       "\r\n\n3 lines(s) processed\n");
    EXPECT_EQ(tmp.read("a.txt"), "a  b\r\nc\r\n");
    EXPECT_EQ(tmp.read("a.bak"), "a\tb\r\n\nc");
    EXPECT_EQ(tmp.names(), (Names{"a.txt", "a.bak"}));
}

// The fatal stop of an over-long line puts the file back before the process
// ends.
TEST_F(ConvertFile, FatalStopLeavesTheFileAsItWas)
{
    const std::string data = "first\n" + std::string(1024 + 200000, 'x') + "\nrest\n";
    tmp.write("a.txt", data);
    RunSettings rs;
    EXPECT_EXIT(
        {
            fflush(stdout);
            convertfile(&p, "a.txt", rs);
        },
        [](int status) { return status != 0; }, "");
    EXPECT_EQ(tmp.names(), (Names{"a.txt"}));
    EXPECT_EQ(tmp.read("a.txt"), data);
}

}  // namespace
