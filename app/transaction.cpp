// The safe replace of one file as one transaction (see transaction.h).
#include "app/transaction.h"

#include "stop/stops.h"

#include <atomic>
#include <chrono>
#include <memory>

namespace {

// The transaction in progress: what a stop request rolls back.
std::atomic<Transaction *> current{nullptr};

// How often a run that waits for another one's lock looks again.
constexpr int LOCK_POLL_MS = 20;
// Where the replace moves the old file away before the new one takes the
// name (Windows' ReplaceFile), another run's replace may be between its
// steps: a name found missing is looked for again this long before it
// counts as gone.
constexpr int MISSING_WAIT_MS = 1000;
constexpr int MISSING_POLL_MS = 10;
// How often the name may be found replaced before the file counts as busy.
constexpr int MAX_REOPENS = 50;

long long nowms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// What a copy of the original reads and writes at a time.
constexpr std::size_t COPYBLOCK = 64 * 1024;

}  // namespace

Transaction::Transaction(const FsOps &ops, Folder *folder, const char *name, const char *bak,
                         const Entry &bakentry)
    : ops_(ops), folder_(folder), name_(name), bak_(bak), bakentry_(bakentry)
{
    current.store(this);
}

Transaction::~Transaction()
{
    if (!committed_) {
        StopHold hold;
        rollback();
    }
    current.store(nullptr);
}

void Transaction::stophook()
{
    if (Transaction *t = current.load())
        t->rollback();
}

void Transaction::rollback()
{
    if (out_.os >= 0)
        ops_.closefile(&out_);
    if (hasnew_) {
        hasnew_ = 0;
        ops_.removefile(folder_, tmpnew_);
    }
    if (hasbak_) {
        hasbak_ = 0;
        ops_.removefile(folder_, tmpbak_);
    }
    if (in_.os >= 0)
        ops_.closefile(&in_);
}

int Transaction::fail(int result)
{
    err_ = fslasterror();
    return result;
}

Transaction::Begun Transaction::begin(int lockwaitms)
{
    const long long deadline = nowms() + lockwaitms;
    for (int tries = 0;; tries++) {
        Begun why = Begun::Ok;
        Opened o = openlocked(deadline, &why);
        if (o == Opened::Ok)
            o = makebackup(&why);
        if (o == Opened::Ok)
            return Begun::Ok;
        {
            StopHold hold;
            rollback();
        }
        if (o == Opened::Failed)
            return why;
        // The name was given to another file meanwhile: start again with it.
        if (tries >= MAX_REOPENS || nowms() >= deadline)
            return Begun::Busy;
    }
}

// Step 1: the file opened for input and locked.
Transaction::Opened Transaction::openlocked(long long deadline, Begun *why)
{
    *why = Begun::CantOpen;
    int r;
    for (long long missing = nowms() + MISSING_WAIT_MS;;) {
        r = ops_.openinput(folder_, name_, &in_, &meta_);
        if (r == FS_OK)
            break;
        err_ = fslasterror();
        // Another run's replace may have taken the name away for a moment.
        // It is opened again whether or not it is back yet: a look at the
        // name after the failed open finds it back as often as not.
        if (r != FS_MISSING || !ops_.replacegap || nowms() >= missing)
            return Opened::Failed;
        ops_.pause(MISSING_POLL_MS);
    }

    // One run at a time: another that holds the lock is waited for, but not
    // for ever.
    while ((r = ops_.lockfile(&in_)) == FS_BUSY) {
        if (nowms() >= deadline) {
            *why = Begun::Busy;
            return Opened::Failed;
        }
        ops_.pause(LOCK_POLL_MS);
    }
    if (r != FS_OK && r != FS_NOLOCK) {
        fail(r);
        return Opened::Failed;
    }
    // Nothing is made for a file whose name this process may not replace
    // in the end: in a sticky folder it could not even remove its backup
    // made aside again.
    if (ops_.canreplace(folder_, name_) != FS_OK) {
        fail(0);
        *why = Begun::NewFailed;
        return Opened::Failed;
    }
    return Opened::Ok;
}

// Whether the entry entryname (the file's name, or the backup linked to it)
// is the file opened and locked: Again when not, as when a run that held the
// lock before has put its converted file in the name meanwhile. A symbolic
// link counts as that file when it names it and may be followed.
Transaction::Opened Transaction::checkentry(const char *entryname, Begun *why)
{
    *why = Begun::CantOpen;
    Entry e;
    if (ops_.statentry(folder_, entryname, false, &e) != FS_OK) {
        fail(0);
        return Opened::Failed;
    }
    if (e.kind == EntryKind::Link) {
        Entry target;
        if (ops_.statentry(folder_, entryname, true, &target) != FS_OK) {
            fail(0);
            return Opened::Failed;
        }
        if (!(target.id == meta_.id))
            return Opened::Again;
        // A link is followed only when it is the user's own or belongs to
        // the owner of the file it names (the kernel's rule in sticky
        // folders): another user's link could make the run copy a file out
        // of a folder that user cannot read.
        if (e.uid != ops_.user(folder_) && e.uid != meta_.uid) {
            *why = Begun::ForeignLink;
            return Opened::Failed;
        }
    } else if (e.kind != EntryKind::File || !(e.id == meta_.id)) {
        return Opened::Again;
    }
    entry_ = e;
    return Opened::Ok;
}

// Steps 2 and 3. Again when the backup linked is not the entry checked.
Transaction::Opened Transaction::makebackup(Begun *why)
{
    int linked;
    int created;
    {
        StopHold hold;
        do {
            tempname(tmpbak_);
            linked = ops_.makelink(folder_, name_, tmpbak_);
        } while (linked == FS_EXISTS);
        if (linked == FS_OK)
            hasbak_ = 1;
        else if (linked != FS_NOLINK)
            err_ = fslasterror();
        created = FS_FAILED;
        if (linked == FS_OK || linked == FS_NOLINK) {
            created = ops_.createtemp(folder_, &meta_, tmpnew_, &out_);
            if (created == FS_OK)
                hasnew_ = 1;
            else
                err_ = fslasterror();
        }
    }

    if (linked != FS_OK && linked != FS_NOLINK) {
        // Another run may just have put its converted file in the name.
        Entry now;
        if (ops_.statentry(folder_, name_, true, &now) == FS_OK &&
            (now.kind == EntryKind::Missing || !(now.id == meta_.id)))
            return Opened::Again;
        *why = linked == FS_NAMETOOLONG ? Begun::BackupTooLong : Begun::BackupFailed;
        return Opened::Failed;
    }
    if (created != FS_OK) {
        *why = created == FS_NAMETOOLONG ? Begun::NewTooLong : Begun::NewFailed;
        return Opened::Failed;
    }

    if (linked == FS_OK) {
        // The link names whatever the name named at that moment, after the
        // lock was taken: the backup must be the very file read.
        Opened o = checkentry(tmpbak_, why);
        backupid_ = entry_.id;   // the file, or a link to it: the link itself is the backup
        return o;
    }
    Opened o = checkentry(name_, why);
    if (o != Opened::Ok)
        return o;
    int r = copybackup();
    if (r != FS_OK) {
        *why = r == FS_NAMETOOLONG ? Begun::BackupTooLong : Begun::BackupFailed;
        return Opened::Failed;
    }
    return Opened::Ok;
}

// Where no hard link can be made: the backup is a copy of the original's
// bytes, with its owner, permissions, attributes and times.
int Transaction::copybackup()
{
    FileHandle copy;
    int r;
    {
        StopHold hold;
        r = ops_.createtemp(folder_, &meta_, tmpbak_, &copy);
        if (r == FS_OK)
            hasbak_ = 1;
    }
    if (r != FS_OK)
        return fail(r);

    const auto buf = std::make_unique<char[]>(COPYBLOCK);
    const bool sized = meta_.size > 0;
    std::uint64_t at = 0;
    for (;;) {
        std::size_t want = COPYBLOCK;
        if (sized && meta_.size - at < want)
            want = static_cast<std::size_t>(meta_.size - at);
        if (want == 0)
            break;
        long got = ops_.readat(&in_, buf.get(), want, at);
        if (got == 0)
            break;
        if (got < 0 || ops_.writefile(&copy, buf.get(), static_cast<std::size_t>(got)) != FS_OK) {
            r = fail(FS_FAILED);
            break;
        }
        at += static_cast<std::uint64_t>(got);
    }
    if (r == FS_OK && (ops_.setmeta(folder_, &copy, &meta_) != FS_OK ||
                       ops_.copyattrs(folder_, &in_, &copy) != FS_OK ||
                       ops_.settimes(&copy, &meta_) != FS_OK ||
                       ops_.fileid(&copy, &backupid_) != FS_OK))
        r = fail(FS_FAILED);
    if (ops_.closefile(&copy) != FS_OK && r == FS_OK)
        r = fail(FS_FAILED);
    return r;
}

int Transaction::finish()
{
    int r = ops_.setmeta(folder_, &out_, &meta_);
    if (r == FS_OK)
        r = ops_.copyattrs(folder_, &in_, &out_);
    if (r != FS_OK)
        fail(r);
    if (ops_.closefile(&out_) != FS_OK && r == FS_OK)
        r = fail(FS_FAILED);
    return r;
}

Transaction::Committed Transaction::commit()
{
    StopHold hold;
    // The input stays open, and so locked, until the new file has its name:
    // a run waiting for the lock then finds the converted file under the
    // name, never the original a second time.
    if (ops_.renameover(folder_, tmpbak_, bak_) != FS_OK) {
        fail(0);
        return Committed::BackupFailed;
    }
    hasbak_ = 0;
    // A rename between two names of one file changes nothing: where NAME.bak
    // was already this file, the name made aside is left and goes now.
    if (bakentry_.kind != EntryKind::Missing && bakentry_.id == backupid_)
        ops_.removefile(folder_, tmpbak_);
    int r = ops_.replacefile(folder_, tmpnew_, name_);
    if (r == FS_INUSE) {
        // A file system that replaces no open file, not even one open here:
        // the input goes, its lock with it, and the replace is tried again.
        ops_.closefile(&in_);
        r = ops_.replacefile(folder_, tmpnew_, name_);
    }
    if (r != FS_OK) {
        fail(0);
        return Committed::ReplaceFailed;
    }
    hasnew_ = 0;
    committed_ = 1;
    ops_.closefile(&in_);
    return Committed::Ok;
}
