// The conversion of one file: the checks made before anything is touched,
// the safe replace (transaction.cpp) around the block engine, and the
// messages of each step.
#include "app/convert.h"

#include "app/report.h"
#include "app/transaction.h"
#include "app/writebehind.h"
#include "incw/blockconv.h"
#include "incw/fgetstrw.h"
#include "incw/pathpart.h"
#include "incw/strhelp.h"
#include "stop/stops.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

const char BAKEXT[] = ".bak";

// Names are compared without letter case: on a file system that ignores it,
// FOO.BAK is its own backup.
std::string nocasekey(const char *name)
{
    std::string key = name;
    for (char &c : key)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return key;
}

// A file named like its own backup (NAME.bak, .bak, in any case): replacing
// the backup would replace the file itself.
bool isownbackup(const char *name, const char *base)
{
    return nocasekey(name) == nocasekey(base) + BAKEXT;
}

// Builds the backup path; false when it would not fit.
bool makebakpath(RunPaths *p, const char *base)
{
    size_t dlen = strlen(p->dir);
    size_t blen = strlen(base);
    if (pathunits(p->dir) + pathunits(base) + strlen(BAKEXT) > static_cast<size_t>(PATHCAP))
        return false;
    memcpy(p->bak, p->dir, dlen);
    memcpy(p->bak + dlen, base, blen);
    memcpy(p->bak + dlen + blen, BAKEXT, sizeof BAKEXT);
    return true;
}

// The two ends of the line conversion, and what failed at either.
struct Ends {
    const FsOps *ops;
    FileHandle *in;
    FileHandle *out;
    bool sized;           // the input's size is known
    std::uint64_t left;   // then: its bytes not read yet
    WriteBehind *behind = nullptr;   // the thread writing, or null
    int readerr = 0;      // the system's code of a failed read
    int writeerr = 0;     // of a failed write (set on the writing thread)
};

// Files from this size on are written by a helper thread while the next
// blocks are converted; for smaller ones, starting it costs more than it
// saves.
constexpr std::uint64_t WRITEBEHIND_SIZE = std::uint64_t{1} << 20;

long readinput(void *ctx, char *buf, size_t n)
{
    // A file is read as long as it was when it was opened: that spares the
    // read that would only find its end. A size of 0 says nothing (files of
    // /proc have content all the same): such a file is read to its end.
    auto *ends = static_cast<Ends *>(ctx);
    if (ends->sized && ends->left == 0)
        return 0;
    if (ends->sized && n > ends->left)
        n = static_cast<size_t>(ends->left);
    long got = ends->ops->readfile(ends->in, buf, n);
    if (got < 0)
        ends->readerr = fslasterror();
    else if (ends->sized)
        ends->left -= static_cast<std::uint64_t>(got);
    return got;
}

int writeoutput(void *ctx, const char *buf, size_t n)
{
    auto *ends = static_cast<Ends *>(ctx);
    if (ends->ops->writefile(ends->out, buf, n) == FS_OK)
        return 0;
    ends->writeerr = fslasterror();
    return -1;
}

WriteBehind *behindof(void *ctx)
{
    return static_cast<Ends *>(ctx)->behind;
}

// The checks made before anything is touched. Skipped or Failed after its
// message; Done when the file may be converted.
Outcome precheck(RunPaths *p, const char *name, Entry *bakentry)
{
    size_t nlen = strlen(name);
    if (pathunits(p->dir) + pathunits(name) > static_cast<size_t>(PATHCAP)) {
        std::string path = std::string(p->dir) + name;
        printf("Processing: %s\n", shown(path.c_str()).c_str());
        printf("Error: Path too long, skipped: %s\n", shown(path.c_str()).c_str());
        return Outcome::Skipped;
    }
    memcpy(p->full + p->namepos, name, nlen + 1);
    const std::string full = shown(p->full);
    printf("Processing: %s\n", full.c_str());

    const char *base = basepart(name);
    if (!makebakpath(p, base)) {
        printf("Error: Backup path too long, skipped: %s\n", full.c_str());
        return Outcome::Skipped;
    }
    // The new file and the backup made aside are made under temporary names
    // beside the file: where the system takes whole paths, theirs must fit.
    if (p->ops->wholepaths && pathunits(p->dir) + TEMPNAME_LEN > static_cast<size_t>(PATHCAP)) {
        printf("Error: Path too long, skipped: %s\n", full.c_str());
        return Outcome::Skipped;
    }
    if (isownbackup(name, base)) {
        printf("Error: %s would be its own backup, skipped\n", full.c_str());
        return Outcome::Skipped;
    }

    const char *bakname = p->bak + strlen(p->dir);
    int r = p->ops->statentry(p->folder, bakname, false, bakentry);
    if (r == FS_NAMETOOLONG) {
        printf("Error: Backup path too long, skipped: %s\n", full.c_str());
        return Outcome::Skipped;
    }
    if (r != FS_OK || bakentry->kind == EntryKind::Directory) {
        const int err = fslasterror();
        printf("Error: Couldn't rename %s as %s\n", full.c_str(), shown(p->bak).c_str());
        if (r != FS_OK)
            saywhy(p->bak, err);
        else
            saynote(p->bak, "Is a directory");
        return Outcome::Failed;
    }
    // Two files of one run whose backups are one file (A.TXT and A.DAT where
    // names ignore case): the later one would replace the earlier one's
    // backup, its only copy of the original.
    if (bakentry->kind != EntryKind::Missing) {
        auto made = p->backups.find(bakentry->id);
        if (made != p->backups.end()) {
            printf("Error: %s would replace the backup %s made in this run, skipped\n",
                   full.c_str(), shown(made->second.c_str()).c_str());
            return Outcome::Skipped;
        }
    }
    return Outcome::Done;
}

// Says why the transaction could not begin. Skipped or Failed.
Outcome notbegun(const RunPaths *p, Transaction::Begun why, int err)
{
    const std::string full = shown(p->full);
    switch (why) {
    case Transaction::Begun::Ok:
        break;
    case Transaction::Begun::CantOpen:
        printf("Error: Can't open %s for input\n", full.c_str());
        saywhy(p->full, err);
        return Outcome::Failed;
    case Transaction::Begun::Busy:
        printf("Error: %s is being converted by another run, skipped\n", full.c_str());
        return Outcome::Skipped;
    case Transaction::Begun::ForeignLink:
        printf("Error: %s is a symbolic link of another user, skipped\n", full.c_str());
        return Outcome::Skipped;
    case Transaction::Begun::BackupFailed:
        printf("Error: Couldn't rename %s as %s\n", full.c_str(), shown(p->bak).c_str());
        saywhy(p->bak, err);
        return Outcome::Failed;
    case Transaction::Begun::BackupTooLong:
        printf("Error: Backup path too long, skipped: %s\n", full.c_str());
        return Outcome::Skipped;
    case Transaction::Begun::NewFailed:
        printf("Error: Can't open %s for output\n", full.c_str());
        saywhy(p->full, err);
        return Outcome::Failed;
    case Transaction::Begun::NewTooLong:
        printf("Error: Path too long, skipped: %s\n", full.c_str());
        return Outcome::Skipped;
    }
    return Outcome::Failed;
}

// Ends a conversion that cannot go on: the file is put back as it was, and
// the messages say what failed and why.
Outcome putback(Transaction *t, const char *format, const char *path, int err)
{
    {
        StopHold hold;
        t->rollback();
    }
    printf(format, shown(path).c_str());
    saywhy(path, err);
    return Outcome::Failed;
}

void onstop(StopEvent event)
{
    if (event == StopEvent::Ending)
        Transaction::stophook();
}

}  // namespace

void guardconversions()
{
    sizelimitfailswrites();
    setstophook(STOP_FILES, onstop);
}

void unguardconversions()
{
    setstophook(STOP_FILES, nullptr);
}

Outcome convertfile(RunPaths *p, const char *name, const RunSettings &rs)
{
    Entry bakentry;
    Outcome o = precheck(p, name, &bakentry);
    if (o != Outcome::Done)
        return o;

    Transaction t(*p->ops, p->folder, p->full + p->namepos, p->bak + strlen(p->dir), bakentry);
    Transaction::Begun begun = t.begin(p->lockwaitms);
    if (begun != Transaction::Begun::Ok)
        return notbegun(p, begun, t.error());
    printf("Backed up:  %s\r\nAs:         %s\r\n", shown(p->full).c_str(), shown(p->bak).c_str());

    LineRules rules;
    rules.cap = LINECAP;
    rules.tabwidth = rs.tabwidth;
    rules.strip = rs.strip;
    rules.trim = rs.trim;
    Ends ends{p->ops, t.input(), t.output(), t.meta().size > 0, t.meta().size};
    BlockIO io{readinput, writeoutput, &ends};
    // One for the run, its blocks kept for the next files; never destroyed,
    // so that no exit waits for its thread.
    static WriteBehind &behind = *new WriteBehind;
    if (t.meta().size >= WRITEBEHIND_SIZE && behind.start(writeoutput, &ends)) {
        ends.behind = &behind;
        WriteBehind::attach<behindof>(io);
    }
    BlockResult res = convertblocks(io, rules);
    if (res.end == BlockEnd::Fatal) {
        {
            StopHold hold;
            t.rollback();
        }
        printloopfatal();
        saynote(p->full, "a line's discarded rest reached the limit; the file is left as it was");
        reportwritten();
        fatalexit(nullptr, FATAL_STATUS);
    }
    if (res.end == BlockEnd::ReadError)
        return putback(&t, "Error: Can't read %s\n", p->full, ends.readerr);
    if (res.end == BlockEnd::WriteError)
        return putback(&t, "Error: Can't write %s\n", p->full, ends.writeerr);
    if (t.finish() != FS_OK)
        return putback(&t, "Error: Can't write %s\n", p->full, t.error());
    switch (t.commit()) {
    case Transaction::Committed::Ok:
        break;
    case Transaction::Committed::BackupFailed: {
        int err = t.error();
        {
            StopHold hold;
            t.rollback();
        }
        printf("Error: Couldn't rename %s as %s\n", shown(p->full).c_str(), shown(p->bak).c_str());
        saywhy(p->bak, err);
        return Outcome::Failed;
    }
    case Transaction::Committed::ReplaceFailed:
        return putback(&t, "Error: Can't write %s\n", p->full, t.error());
    }
    p->backups.emplace(t.backupid(), p->bak);

    if (res.nullines > 0) {
        char note[160];
        snprintf(note, sizeof note,
                 "%" PRId64 " line(s) lost their text from a NUL byte on; the backup keeps it",
                 res.nullines);
        saynote(p->full, note);
    }
    if (res.lines < 1)
        printf("Error: Nothing found in %s - ", shown(p->full).c_str());
    printf("\n%" PRId64 " lines(s) processed\n", res.lines);
    return Outcome::Done;
}
