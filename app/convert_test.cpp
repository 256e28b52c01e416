// The conversion of one file with each of its file operations failing in
// turn: whatever fails, the file and an older backup are left exactly as they
// were (or the file is converted whole and NAME.bak holds the original), no
// temporary file is left, the message on the standard output says what
// failed and the line on the standard error why.
#include "app/convert.h"

#include "app/fileops.h"
#include "incw/pathconv.h"
#include "incw/testfs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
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

// A code the failing call leaves as the system's; the reason line must give
// its text.
constexpr int FAULT_CODE = 28;

// The faults of a case: up to two calls that fail.
Fault faults[2];
std::map<std::string, int> calls;
std::mutex callslock;   // a large file is written by a helper thread
thread_local int result = FS_FAILED;   // what the failing call returns
// Runs before the call of op that it names, once.
std::string beforeop;
std::function<void()> before;

// Counts a call of op; true when it is one to fail.
bool hit(const char *op)
{
    std::function<void()> run;
    {
        std::lock_guard<std::mutex> hold(callslock);
        int n = ++calls[op];
        if (beforeop == op) {
            run = before;
            beforeop.clear();
        }
        for (const Fault &f : faults)
            if (f.op == op && f.nth == n) {
                result = f.result;
                fssetlasterror(FAULT_CODE);
                return true;
            }
    }
    if (run)
        run();
    return false;
}

// The platform's table with every call counted, and failing where a fault
// says so.
FsOps faulty()
{
    FsOps ops = fsdefault;
    ops.statentry = [](Folder *f, const char *name, bool follow, Entry *e) {
        return hit("statentry") ? result : fsdefault.statentry(f, name, follow, e);
    };
    ops.removefile = [](Folder *f, const char *name) {
        return hit("removefile") ? result : fsdefault.removefile(f, name);
    };
    ops.makelink = [](Folder *f, const char *name, const char *linkname) {
        return hit("makelink") ? result : fsdefault.makelink(f, name, linkname);
    };
    ops.renameover = [](Folder *f, const char *from, const char *to) {
        return hit("renameover") ? result : fsdefault.renameover(f, from, to);
    };
    ops.replacefile = [](Folder *f, const char *from, const char *to) {
        return hit("replacefile") ? result : fsdefault.replacefile(f, from, to);
    };
    ops.openinput = [](Folder *f, const char *name, FileHandle *file, FileMeta *meta) {
        return hit("openinput") ? result : fsdefault.openinput(f, name, file, meta);
    };
    ops.lockfile = [](FileHandle *file) {
        return hit("lockfile") ? result : fsdefault.lockfile(file);
    };
    ops.readfile = [](FileHandle *file, char *buf, size_t n) -> long {
        return hit("readfile") ? -1 : fsdefault.readfile(file, buf, n);
    };
    ops.readat = [](FileHandle *file, char *buf, size_t n, std::uint64_t at) -> long {
        return hit("readat") ? -1 : fsdefault.readat(file, buf, n, at);
    };
    ops.createtemp = [](Folder *f, const FileMeta *meta, char *name, FileHandle *file) {
        return hit("createtemp") ? result : fsdefault.createtemp(f, meta, name, file);
    };
    ops.writefile = [](FileHandle *file, const char *buf, size_t n) {
        return hit("writefile") ? result : fsdefault.writefile(file, buf, n);
    };
    ops.setmeta = [](Folder *f, FileHandle *file, const FileMeta *meta) {
        return hit("setmeta") ? result : fsdefault.setmeta(f, file, meta);
    };
    ops.copyattrs = [](Folder *f, FileHandle *from, FileHandle *to) {
        return hit("copyattrs") ? result : fsdefault.copyattrs(f, from, to);
    };
    ops.settimes = [](FileHandle *file, const FileMeta *meta) {
        return hit("settimes") ? result : fsdefault.settimes(file, meta);
    };
    ops.closefile = [](FileHandle *file) {
        // The file is closed even when the close is made to fail: a failed
        // close still releases the descriptor.
        int r = fsdefault.closefile(file);
        return hit("closefile") ? result : r;
    };
    ops.pause = [](int) {};
    return ops;
}

const FsOps faultyops = faulty();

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
        ASSERT_LE(dir.size(), static_cast<size_t>(PATHCAP) - 40);
        strcpy(p.dir, dir.c_str());
        strcpy(p.full, dir.c_str());
        p.namepos = dir.size();
        p.ops = &faultyops;
        ASSERT_EQ(fsdefault.openfolder(p.dir, &p.folder), FS_OK);
        reset();
    }

    void TearDown() override
    {
        reset();
        fsdefault.closefolder(p.folder);
    }

    static void reset()
    {
        faults[0] = faults[1] = Fault{};
        calls.clear();
        beforeop.clear();
        before = nullptr;
    }

    // Converts name with the default settings: the outcome, and what it
    // printed on the standard output and the standard error.
    Outcome convert(const char *name, std::string *out, std::string *err = nullptr)
    {
        RunSettings rs;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        Outcome o = convertfile(&p, name, rs);
        fflush(stdout);
        *out = ::testing::internal::GetCapturedStdout();
        std::string e = ::testing::internal::GetCapturedStderr();
        if (err != nullptr)
            *err = e;
        return o;
    }

    std::string full(const char *name) const { return std::string(p.dir) + name; }

    void clear()
    {
        for (const auto &e : fs::directory_iterator(tmp.path()))
            fs::remove_all(e.path());
        p.backups.clear();
    }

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
    AsItWas,      // a.txt as it was; an older a.bak as it was, or none
    Converted,    // a.txt converted, a.bak the original
    BackupMade,   // a.txt as it was, a.bak the original
};

struct FaultCase {
    const char *what;
    Fault fault;
    Fault also;            // a second failing call, when the first leads to another path
    Outcome outcome;
    Left left;
    const char *message;   // the last line printed; %F the full path, %B the backup's
    const char *why;       // the path of the reason line, or null for none
};

const char *const NONE = nullptr;

const FaultCase faultcases[] = {
    {"the backup's name cannot be examined", {"statentry", 1}, {}, Outcome::Failed,
     Left::AsItWas, "Error: Couldn't rename %F as %B", "%B"},
    {"input cannot be opened", {"openinput", 1}, {}, Outcome::Failed, Left::AsItWas,
     "Error: Can't open %F for input", "%F"},
    {"input is no regular file", {"openinput", 1, FS_NOTFILE}, {}, Outcome::Failed,
     Left::AsItWas, "Error: Can't open %F for input", "%F"},
    {"the lock fails", {"lockfile", 1}, {}, Outcome::Failed, Left::AsItWas,
     "Error: Can't open %F for input", "%F"},
    {"no locks on this file system: converted all the same", {"lockfile", 1, FS_NOLOCK}, {},
     Outcome::Done, Left::Converted, "3 lines(s) processed", NONE},
    {"another run holds the lock for too long", {"lockfile", 1, FS_BUSY},
     {"lockfile", 2, FS_BUSY}, Outcome::Done, Left::Converted, "3 lines(s) processed", NONE},
    {"the backup made aside cannot be examined", {"statentry", 2}, {}, Outcome::Failed,
     Left::AsItWas, "Error: Can't open %F for input", "%F"},
    {"the backup's link fails", {"makelink", 1}, {}, Outcome::Failed, Left::AsItWas,
     "Error: Couldn't rename %F as %B", "%B"},
    {"name too long for a backup", {"makelink", 1, FS_NAMETOOLONG}, {}, Outcome::Skipped,
     Left::AsItWas, "Error: Backup path too long, skipped: %F", NONE},
    {"no hard links: a copy", {"makelink", 1, FS_NOLINK}, {}, Outcome::Done, Left::Converted,
     "3 lines(s) processed", NONE},
    {"no hard links, and the copy cannot be made", {"makelink", 1, FS_NOLINK},
     {"createtemp", 2}, Outcome::Failed, Left::AsItWas, "Error: Couldn't rename %F as %B", "%B"},
    {"no hard links, and the original cannot be read", {"makelink", 1, FS_NOLINK},
     {"readat", 1}, Outcome::Failed, Left::AsItWas, "Error: Couldn't rename %F as %B", "%B"},
    {"no hard links, and the copy cannot be written", {"makelink", 1, FS_NOLINK},
     {"writefile", 1}, Outcome::Failed, Left::AsItWas, "Error: Couldn't rename %F as %B", "%B"},
    {"no hard links, and the copy's owner cannot be set", {"makelink", 1, FS_NOLINK},
     {"setmeta", 1}, Outcome::Failed, Left::AsItWas, "Error: Couldn't rename %F as %B", "%B"},
    {"no hard links, and the copy's attributes cannot be kept", {"makelink", 1, FS_NOLINK},
     {"copyattrs", 1}, Outcome::Failed, Left::AsItWas, "Error: Couldn't rename %F as %B", "%B"},
    {"no hard links, and the copy's times cannot be set", {"makelink", 1, FS_NOLINK},
     {"settimes", 1}, Outcome::Failed, Left::AsItWas, "Error: Couldn't rename %F as %B", "%B"},
    {"no hard links, and the new file then fails", {"makelink", 1, FS_NOLINK},
     {"replacefile", 1}, Outcome::Failed, Left::BackupMade, "Error: Can't write %F", "%F"},
    {"new file's path too long", {"createtemp", 1, FS_NAMETOOLONG}, {}, Outcome::Skipped,
     Left::AsItWas, "Error: Path too long, skipped: %F", NONE},
    {"new file cannot be made", {"createtemp", 1}, {}, Outcome::Failed, Left::AsItWas,
     "Error: Can't open %F for output", "%F"},
    {"first read fails", {"readfile", 1}, {}, Outcome::Failed, Left::AsItWas,
     "Error: Can't read %F", "%F"},
    {"a later read fails", {"readfile", 3}, {}, Outcome::Failed, Left::AsItWas,
     "Error: Can't read %F", "%F"},
    {"first write fails", {"writefile", 1}, {}, Outcome::Failed, Left::AsItWas,
     "Error: Can't write %F", "%F"},
    {"a later write fails", {"writefile", 2}, {}, Outcome::Failed, Left::AsItWas,
     "Error: Can't write %F", "%F"},
    {"owner and mode cannot be set", {"setmeta", 1}, {}, Outcome::Failed, Left::AsItWas,
     "Error: Can't write %F", "%F"},
    {"an access control list cannot be kept", {"copyattrs", 1}, {}, Outcome::Failed,
     Left::AsItWas, "Error: Can't write %F", "%F"},
    {"closing the new file fails", {"closefile", 1}, {}, Outcome::Failed, Left::AsItWas,
     "Error: Can't write %F", "%F"},
    {"closing the input fails: nothing lost", {"closefile", 2}, {}, Outcome::Done,
     Left::Converted, "3 lines(s) processed", NONE},
    {"the backup cannot take its name", {"renameover", 1}, {}, Outcome::Failed, Left::AsItWas,
     "Error: Couldn't rename %F as %B", "%B"},
    {"the new file cannot take the name", {"replacefile", 1}, {}, Outcome::Failed,
     Left::BackupMade, "Error: Can't write %F", "%F"},
    {"the file is held open: replaced once the input is closed", {"replacefile", 1, FS_INUSE},
     {}, Outcome::Done, Left::Converted, "3 lines(s) processed", NONE},
    {"the file is held open, also with the input closed", {"replacefile", 1, FS_INUSE},
     {"replacefile", 2, FS_INUSE}, Outcome::Failed, Left::BackupMade, "Error: Can't write %F",
     "%F"},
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

std::string reasonline(const std::string &path, int code)
{
    char text[256];
    fsreason(code, text, sizeof text);
    return "corvalen: " + path + ": " + text + "\n";
}

TEST_F(ConvertFile, EveryFailureLeavesTheFileAsItWas)
{
    const std::string small = "one\ttab\ntwo\r\nthree\n";
    // Reads and writes fail on a file of several blocks, written as it is
    // converted, and on one large enough to be written by a helper thread;
    // the other calls on a small one. Each case with and without an older
    // backup.
    const std::string blocks = original();
    const std::string large = original(3 << 20);
    for (const FaultCase &c : faultcases) {
        const bool big = c.fault.op == "readfile" || c.also.op == "readat" ||
                         (c.fault.op == "writefile" && c.also.op.empty());
        for (const std::string *sample : {&small, &blocks, &large}) {
            if (big == (sample == &small))
                continue;
            for (bool older : {false, true}) {
                const std::string &data = *sample;
                SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(data.size()) +
                             " bytes" + (older ? ", older backup" : ""));
                clear();
                tmp.write("a.txt", data);
                if (older)
                    tmp.write("a.bak", "older backup");
                reset();
                faults[0] = c.fault;
                faults[1] = c.also;

                std::string out, err;
                Outcome o = convert("a.txt", &out, &err);
                faults[0] = faults[1] = Fault{};

                EXPECT_EQ(o, c.outcome);
                EXPECT_EQ(lastline(out), expand(c.message, full("a.txt"), full("a.bak")));
                if (c.why != nullptr)
                    EXPECT_EQ(err, reasonline(expand(c.why, full("a.txt"), full("a.bak")),
                                              FAULT_CODE));
                else
                    EXPECT_EQ(err, "");
                for (const Fault &f : {c.fault, c.also})
                    EXPECT_GE(calls[f.op], f.nth) << f.op << ": the fault was never reached";
                switch (c.left) {
                case Left::AsItWas:
                    EXPECT_EQ(tmp.read("a.txt"), data);
                    if (older) {
                        EXPECT_EQ(tmp.names(), (Names{"a.txt", "a.bak"}));
                        EXPECT_EQ(tmp.read("a.bak"), "older backup");
                    } else {
                        EXPECT_EQ(tmp.names(), (Names{"a.txt"}));
                    }
                    break;
                case Left::BackupMade:
                    EXPECT_EQ(tmp.names(), (Names{"a.txt", "a.bak"}));
                    EXPECT_EQ(tmp.read("a.txt"), data);
                    EXPECT_EQ(tmp.read("a.bak"), data);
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
}

// The last block of a large file, which the helper thread writes after the
// engine has read the whole input, fails: the file is left as it was.
TEST_F(ConvertFile, TheLastWriteOfALargeFileFails)
{
    const std::string data = original(3 << 20);
    tmp.write("a.txt", data);
    std::string out, err;
    ASSERT_EQ(convert("a.txt", &out), Outcome::Done);
    const int writes = calls["writefile"];
    ASSERT_GT(writes, 2);

    clear();
    reset();
    tmp.write("a.txt", data);
    faults[0] = Fault{"writefile", writes};
    EXPECT_EQ(convert("a.txt", &out, &err), Outcome::Failed);
    EXPECT_EQ(calls["writefile"], writes);
    EXPECT_EQ(lastline(out), "Error: Can't write " + full("a.txt"));
    EXPECT_EQ(err, reasonline(full("a.txt"), FAULT_CODE));
    EXPECT_EQ(tmp.names(), (Names{"a.txt"}));
    EXPECT_EQ(tmp.read("a.txt"), data);
}

TEST_F(ConvertFile, ConvertsAndReportsInOrder)
{
    tmp.write("a.txt", "a\tb\r\n\nc");
    tmp.write("a.bak", "older backup");
    std::string out, err;
    ASSERT_EQ(convert("a.txt", &out, &err), Outcome::Done);
    std::string f = full("a.txt"), b = full("a.bak");
    EXPECT_EQ(out, "Processing: " + f + "\nBacked up:  " + f + "\r\nAs:         " + b +
                       "\r\n\n3 lines(s) processed\n");
    EXPECT_EQ(err, "");
    EXPECT_EQ(tmp.read("a.txt"), "a  b\r\nc\r\n");
    EXPECT_EQ(tmp.read("a.bak"), "a\tb\r\n\nc");
    EXPECT_EQ(tmp.names(), (Names{"a.txt", "a.bak"}));
}

// A backup left as a second name of the file (by hand, or by an earlier
// version of the tool that was killed) is replaced by the same file, and no
// name made aside stays.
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

// A directory at the backup's name is found before anything is made.
TEST_F(ConvertFile, DirectoryAtTheBackupsName)
{
    tmp.write("a.txt", "x\ty\n");
    ASSERT_TRUE(tmp.dir("a.bak"));
    std::string out, err;
    EXPECT_EQ(convert("a.txt", &out, &err), Outcome::Failed);
    EXPECT_EQ(lastline(out), "Error: Couldn't rename " + full("a.txt") + " as " + full("a.bak"));
    EXPECT_EQ(err, "corvalen: " + full("a.bak") + ": Is a directory\n");
    EXPECT_EQ(calls["makelink"] + calls["createtemp"] + calls["openinput"], 0);
    EXPECT_EQ(tmp.read("a.txt"), "x\ty\n");
    EXPECT_EQ(tmp.names(), (Names{"a.txt", "a.bak"}));
}

// Another run holds the file's lock: this one waits, then skips the file.
// (The other tests keep the run's own time limit, so that a busy machine
// cannot make their waits run out; this one shortens it.)
TEST_F(ConvertFile, ALockHeldTooLongSkipsTheFile)
{
    tmp.write("a.txt", "x\ty\n");
    FsOps ops = faultyops;
    ops.lockfile = [](FileHandle *) { return static_cast<int>(FS_BUSY); };
    p.ops = &ops;
    p.lockwaitms = 200;
    std::string out, err;
    EXPECT_EQ(convert("a.txt", &out, &err), Outcome::Skipped);
    EXPECT_EQ(lastline(out), "Error: " + full("a.txt") + " is being converted by another run, skipped");
    EXPECT_EQ(err, "");
    EXPECT_EQ(tmp.names(), (Names{"a.txt"}));
    EXPECT_EQ(tmp.read("a.txt"), "x\ty\n");
}

// Replaces the file a.txt of dir with content, as another run's last step
// does.
void replacewith(const TempDir &dir, Folder *folder, const std::string &content)
{
    ASSERT_TRUE(dir.write("other.new", content));
    ASSERT_EQ(fsdefault.replacefile(folder, "other.new", "a.txt"), FS_OK);
}

// The name is given to another file while this run waits for the lock, or
// between its check and its backup: the file now under the name is the one
// converted and backed up.
TEST_F(ConvertFile, AFileReplacedMeanwhileIsOpenedAgain)
{
    for (const char *op : {"lockfile", "makelink"}) {
        SCOPED_TRACE(op);
        clear();
        reset();
        tmp.write("a.txt", "first\n");
        beforeop = op;
        before = [this] { replacewith(tmp, p.folder, "second\tone\n"); };
        std::string out;
        EXPECT_EQ(convert("a.txt", &out), Outcome::Done);
        EXPECT_EQ(tmp.names(), (Names{"a.txt", "a.bak"}));
        EXPECT_EQ(tmp.read("a.bak"), "second\tone\n");
        EXPECT_EQ(tmp.read("a.txt"), "second  one\r\n");
        EXPECT_EQ(calls["openinput"], 2);
    }
}

// Where the replace moves the old file away before the new one takes the
// name (Windows), another run's replace can take the name away for a
// moment: a name found missing is opened again, also when it is back before
// anything else looks at it. Where the replace is one step, a missing name
// fails the file at once.
TEST_F(ConvertFile, ANameMissingForAMomentIsOpenedAgain)
{
    for (bool gap : {true, false}) {
        SCOPED_TRACE(gap ? "replace in two steps" : "replace in one step");
        clear();
        reset();
        tmp.write("a.txt", "x\ty\n");
        FsOps ops = faultyops;
        ops.replacegap = gap;
        p.ops = &ops;
        faults[0] = Fault{"openinput", 1, FS_MISSING};
        std::string out, err;
        const Outcome o = convert("a.txt", &out, &err);
        if (gap) {
            EXPECT_EQ(o, Outcome::Done);
            EXPECT_EQ(calls["openinput"], 2);
            EXPECT_EQ(err, "");
            EXPECT_EQ(tmp.names(), (Names{"a.txt", "a.bak"}));
            EXPECT_EQ(tmp.read("a.txt"), "x  y\r\n");
            EXPECT_EQ(tmp.read("a.bak"), "x\ty\n");
        } else {
            EXPECT_EQ(o, Outcome::Failed);
            EXPECT_EQ(calls["openinput"], 1);
            EXPECT_EQ(lastline(out), "Error: Can't open " + full("a.txt") + " for input");
            EXPECT_EQ(err, reasonline(full("a.txt"), FAULT_CODE));
            EXPECT_EQ(tmp.names(), (Names{"a.txt"}));
            EXPECT_EQ(tmp.read("a.txt"), "x\ty\n");
        }
    }
}

// Backups shared in one run go by what they are on disk: a later file whose
// backup's name is the very backup made earlier in the run is skipped.
TEST_F(ConvertFile, ABackupOfThisRunIsNeverReplaced)
{
    tmp.write("x.txt", "x\n");
    tmp.write("y.txt", "y\n");
    std::string out;
    ASSERT_EQ(convert("x.txt", &out), Outcome::Done);
    fs::create_hard_link(tmp.path() / "x.bak", tmp.path() / "y.bak");
    EXPECT_EQ(convert("y.txt", &out), Outcome::Skipped);
    EXPECT_EQ(lastline(out), "Error: " + full("y.txt") + " would replace the backup " +
                                 full("x.bak") + " made in this run, skipped");
    EXPECT_EQ(tmp.read("x.bak"), "x\n");
    EXPECT_EQ(tmp.read("y.txt"), "y\n");
}

// Control bytes of a name never reach the report as they are.
TEST_F(ConvertFile, NamesArePrintedSafely)
{
    const char *name = "a\x1b[31m\x7f.txt";
    if (!tmp.write(name, "x\n"))
        GTEST_SKIP() << "the file system takes no such name";
    std::string out;
    ASSERT_EQ(convert(name, &out), Outcome::Done);
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_NE(out.find("Processing: " + full("a?[31m?.txt") + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("As:         " + full("a?[31m?.bak")), std::string::npos) << out;
    EXPECT_EQ(tmp.read("a\x1b[31m\x7f.bak"), "x\n");
}

// A NUL drops the rest of its line; the standard error says how many lines
// lost text.
TEST_F(ConvertFile, LinesThatLostTextAfterANulAreCounted)
{
    tmp.write("a.txt", std::string("ab\0cd\nplain\n\0x\nx\0\0y\n", 18));
    std::string out, err;
    ASSERT_EQ(convert("a.txt", &out, &err), Outcome::Done);
    EXPECT_EQ(tmp.read("a.txt"), "ab\r\nplain\r\nx\r\n");
    EXPECT_EQ(err, "corvalen: " + full("a.txt") +
                       ": 3 line(s) lost their text from a NUL byte on; the backup keeps it\n");
}

// The fatal stop of an over-long line puts the file back before the process
// ends; an older backup stays.
TEST_F(ConvertFile, FatalStopLeavesTheFileAsItWas)
{
    const std::string data = "first\n" + std::string(1024 + 200000, 'x') + "\nrest\n";
    tmp.write("a.txt", data);
    tmp.write("a.bak", "older backup");
    RunSettings rs;
    EXPECT_EXIT(
        {
            fflush(stdout);
            convertfile(&p, "a.txt", rs);
        },
        [](int status) { return status != 0; }, "a line's discarded rest reached the limit");
    EXPECT_EQ(tmp.names(), (Names{"a.txt", "a.bak"}));
    EXPECT_EQ(tmp.read("a.txt"), data);
    EXPECT_EQ(tmp.read("a.bak"), "older backup");
}

}  // namespace
