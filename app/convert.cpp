// The conversion of one file as a safe replace (see convert.h), with the
// messages of each step.
#include "app/convert.h"

#include "app/stopguard.h"
#include "app/writebehind.h"
#include "incw/blockconv.h"
#include "incw/fgetstrw.h"
#include "incw/pathpart.h"
#include "incw/strhelp.h"

#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

const char BAKEXT[] = ".bak";

// How the backup of the file in progress was made.
enum BackupKind : int { NO_BACKUP, LINKED, MOVED };

// The file in progress, as far as its clean-up needs it. A stop request may
// read it at any moment, so undoing a step that was not made yet, or that was
// already superseded, must do nothing (see undo and makebackup).
struct Work {
    Folder *folder = nullptr;
    const char *name = nullptr;   // the file's bare name
    const char *bak = nullptr;    // its backup's bare name
    char tmp[TEMPNAME_ROOM] = ""; // the new file's temporary name
    volatile sig_atomic_t backup = NO_BACKUP;
    volatile sig_atomic_t hastemp = 0;
};

Work work;

// Puts the file in progress back as it was: the new file goes, and so does
// the backup made for it, but only while it is still a second name of the
// file itself. Once the file's own name holds the converted file (the last
// step happened just before), the backup is the only copy of the original
// and stays. Uses only the operations table: safe in a signal handler.
void undo()
{
    if (work.hastemp) {
        work.hastemp = 0;
        fsops.removefile(work.folder, work.tmp);
    }
    if (work.backup == LINKED) {
        if (fsops.sameentry(work.folder, work.name, work.bak) == 1)
            fsops.removefile(work.folder, work.bak);
    } else if (work.backup == MOVED) {
        fsops.renamenoreplace(work.folder, work.bak, work.name);
    }
    work.backup = NO_BACKUP;
}

// Holds stop requests from the start of a conversion to its end, so that one
// acts only where the main flow lets it (see stopguard.h).
class StopHold {
public:
    StopHold() { holdstops(); }
    ~StopHold() { releasestops(); }
    StopHold(const StopHold &) = delete;
    StopHold &operator=(const StopHold &) = delete;
};

// Names are compared without letter case: on a file system that ignores it,
// A.TXT and a.dat share one backup, and FOO.BAK is its own.
std::string nocasekey(const char *name)
{
    std::string key = name;
    for (char &c : key)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return key;
}

// A file named like its own backup (NAME.bak, .bak, in any case): the delete
// of the old backup would remove the file itself.
bool isownbackup(const char *name, const char *base)
{
    return nocasekey(name) == nocasekey(base) + BAKEXT;
}

// Builds the backup path; false when it would not fit.
bool makebakpath(RunPaths *p, const char *base)
{
    size_t dlen = strlen(p->dir);
    size_t blen = strlen(base);
    if (dlen + blen + strlen(BAKEXT) > static_cast<size_t>(PATHCAP))
        return false;
    memcpy(p->bak, p->dir, dlen);
    memcpy(p->bak + dlen, base, blen);
    memcpy(p->bak + dlen + blen, BAKEXT, sizeof BAKEXT);
    return true;
}

// Replaces an older backup at bak with a second name of the file name, in one
// step: a second name made aside takes bak's place, so that bak never stands
// empty. (Deleting the older backup first would leave a moment in which
// another run, converting the same file, could have its fresh backup deleted
// and none made.) A directory at bak is never replaced.
int replacebackup(Folder *folder, const char *name, const char *bak)
{
    int r;
    do {
        tempname(work.tmp);
        work.hastemp = 1;
        r = fsops.makelink(folder, name, work.tmp);
        if (r != FS_OK)
            work.hastemp = 0;
    } while (r == FS_EXISTS);
    if (r != FS_OK)
        return r;
    r = fsops.replacefile(folder, work.tmp, bak) == FS_OK ? FS_OK : FS_EXISTS;
    // Gone after the replace, unless bak was already a name of the file.
    fsops.removefile(folder, work.tmp);
    work.hastemp = 0;
    return r;
}

// Steps 1 and 2: the backup, by a hard link where the file system can make
// one; an older backup in the way is replaced, which leaves the same files as
// deleting it first. FS_OK or the failure of the last try.
//
// Each kind of backup is recorded before it is made: a stop request between
// the call and the record must not leave a file renamed away. Undoing one that
// was never made does nothing (the names it would act on are not one file, or
// the name it would rename back to is taken).
int makebackup(Folder *folder, const char *name, const char *bak)
{
    work.backup = LINKED;
    int r = fsops.makelink(folder, name, bak);
    if (r == FS_EXISTS)
        r = replacebackup(folder, name, bak);
    if (r == FS_OK)
        return FS_OK;
    work.backup = NO_BACKUP;
    if (r != FS_NOLINK)
        return r;
    fsops.removefile(folder, bak);
    work.backup = MOVED;
    r = fsops.renamenoreplace(folder, name, bak);
    if (r != FS_OK)
        work.backup = NO_BACKUP;
    return r;
}

// The two ends of the line conversion: the input file and the new file.
struct Ends {
    FileHandle in;
    FileHandle out;
    bool sized;           // the input's size is known
    std::uint64_t left;   // then: its bytes not read yet
    WriteBehind *behind;  // the thread writing out, or null
};

// Files from this size on are written by a helper thread while the next
// blocks are converted; for smaller ones, starting it costs more than it
// saves.
constexpr std::uint64_t WRITEBEHIND_SIZE = std::uint64_t{1} << 20;

long readinput(void *ctx, char *buf, size_t n)
{
    // A stop request that came in while this file was converted acts here,
    // between two blocks.
    stoppoint();
    // A file is read as long as it was when it was opened: that spares the
    // read that would only find its end. A size of 0 says nothing (files of
    // /proc have content all the same): such a file is read to its end.
    auto *ends = static_cast<Ends *>(ctx);
    if (ends->sized && ends->left == 0)
        return 0;
    if (ends->sized && n > ends->left)
        n = static_cast<size_t>(ends->left);
    long got = fsops.readfile(ends->in, buf, n);
    if (got > 0 && ends->sized)
        ends->left -= static_cast<std::uint64_t>(got);
    return got;
}

int writeoutput(void *ctx, const char *buf, size_t n)
{
    return fsops.writefile(static_cast<Ends *>(ctx)->out, buf, n) == FS_OK ? 0 : -1;
}

WriteBehind *behindof(void *ctx)
{
    return static_cast<Ends *>(ctx)->behind;
}

// Ends a conversion that cannot go on: the file is put back as it was, and
// the message says why.
void putback(const char *format, const char *path)
{
    undo();
    printf(format, path);
}

// What rewrite returns for a file that is skipped (reported, and undone).
constexpr int64_t SKIPPED = -2;

// Steps 3 to 6, after the backup. Returns the line count, or -1 after a
// failure (reported, and undone), or SKIPPED.
int64_t rewrite(RunPaths *p, const RunSettings &rs)
{
    Ends ends{};
    FileMeta meta;
    const char *source = work.backup == MOVED ? work.bak : work.name;
    if (fsops.openinput(p->folder, source, &ends.in, &meta) != FS_OK) {
        putback("Error: Can't open %s for input\n", p->bak);
        return -1;
    }
    ends.sized = meta.size > 0;
    ends.left = meta.size;
    int r = fsops.createtemp(p->folder, &meta, work.tmp, &ends.out);
    if (r != FS_OK) {
        fsops.closefile(ends.in);
        // Where files are named by their whole path (Windows), the new file's
        // beside a long one may not fit: that file is skipped like one whose
        // own path does not fit.
        if (r == FS_NAMETOOLONG) {
            putback("Error: Path too long, skipped: %s\n", p->full);
            return SKIPPED;
        }
        putback("Error: Can't open %s for output\n", p->full);
        return -1;
    }
    work.hastemp = 1;

    LineRules rules;
    rules.cap = LINECAP;
    rules.tabwidth = rs.tabwidth;
    rules.strip = rs.strip;
    rules.trim = rs.trim;
    BlockIO io{readinput, writeoutput, &ends};
    // One for the run, its blocks kept for the next files; never destroyed,
    // so that no exit waits for its thread.
    static WriteBehind &behind = *new WriteBehind;
    if (meta.size >= WRITEBEHIND_SIZE && behind.start(writeoutput, &ends)) {
        ends.behind = &behind;
        WriteBehind::attach<behindof>(io);
    }
    BlockResult res = convertblocks(io, rules);
    fsops.closefile(ends.in);
    if (res.end == BlockEnd::Fatal) {
        fsops.closefile(ends.out);
        undo();
        printloopfatal();
        fatalexit(nullptr, FATAL_STATUS);
    }
    bool written = res.end == BlockEnd::Done &&
                   fsops.setmeta(p->folder, ends.out, &meta) == FS_OK;
    bool closed = fsops.closefile(ends.out) == FS_OK;
    if (res.end == BlockEnd::ReadError) {
        putback("Error: Can't read %s\n", p->bak);
        return -1;
    }
    if (!written || !closed ||
        fsops.replacefile(p->folder, work.tmp, work.name) != FS_OK) {
        putback("Error: Can't write %s\n", p->full);
        return -1;
    }
    work.hastemp = 0;
    work.backup = NO_BACKUP;
    return res.lines;
}

}  // namespace

void guardconversions()
{
    installstops(undo);
}

Outcome convertfile(RunPaths *p, const char *name, const RunSettings &rs)
{
    StopHold hold;
    size_t nlen = strlen(name);
    if (p->namepos + nlen > static_cast<size_t>(PATHCAP)) {
        printf("Processing: %s%s\n", p->dir, name);
        printf("Error: Path too long, skipped: %s%s\n", p->dir, name);
        return Outcome::Skipped;
    }
    memcpy(p->full + p->namepos, name, nlen + 1);
    printf("Processing: %s\n", p->full);

    const char *base = basepart(name);
    if (!makebakpath(p, base)) {
        printf("Error: Backup path too long, skipped: %s\n", p->full);
        return Outcome::Skipped;
    }
    if (isownbackup(name, base)) {
        printf("Error: %s would be its own backup, skipped\n", p->full);
        return Outcome::Skipped;
    }
    std::string key = nocasekey(base);
    auto made = p->backups.find(key);
    if (made != p->backups.end()) {
        printf("Error: %s would replace the backup %s made in this run, skipped\n", p->full,
               made->second.c_str());
        return Outcome::Skipped;
    }

    work.folder = p->folder;
    work.name = p->full + p->namepos;
    work.bak = p->bak + strlen(p->dir);
    int r = makebackup(p->folder, work.name, work.bak);
    if (r == FS_NAMETOOLONG) {
        printf("Error: Backup path too long, skipped: %s\n", p->full);
        return Outcome::Skipped;
    }
    if (r != FS_OK) {
        printf("Error: Couldn't rename %s as %s\n", p->full, p->bak);
        return Outcome::Failed;
    }
    p->backups.emplace(key, p->bak);
    printf("Backed up:  %s\r\nAs:         %s\r\n", p->full, p->bak);

    int64_t count = rewrite(p, rs);
    if (count == SKIPPED) {
        p->backups.erase(key);   // its backup is gone again
        return Outcome::Skipped;
    }
    if (count < 0)
        return Outcome::Failed;
    if (count < 1)
        printf("Error: Nothing found in %s - ", p->full);
    printf("\n%" PRId64 " lines(s) processed\n", count);
    return Outcome::Done;
}
