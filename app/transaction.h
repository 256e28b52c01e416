// The safe replace of one file, as one transaction.
//
// At every moment the file's own name holds the original or the complete
// converted file, and once the backup exists it holds the original; this
// holds also when runs of the tool overlap. The steps:
//
//   begin    1. open the file for input (never waiting on a FIFO) and lock
//               it against other runs;
//            2. make the backup aside, under a hidden temporary name: a
//               second name (hard link) of what the name names, which must
//               be the very file locked (else it is opened again), or where
//               the file system cannot link, a copy of its bytes and
//               metadata;
//            3. create the new file, hidden and private, beside it;
//   (the caller writes the converted lines to output())
//   finish   4. give the new file the original's owner, permission bits and
//               extended attributes (its access control list among them);
//   commit   5. rename the backup over NAME.bak, then the new file over the
//               file's own name.
//
// Anything before the end of commit can be rolled back: the temporary names
// go, every other name is as it was, an older NAME.bak included. Roll-back
// also runs from the stop module (stop/stops.h) at any instruction of the
// main flow outside a hold: the steps that make or rename an entry and
// record it are held, so the record is never half changed.
#pragma once

#include "app/fileops.h"

#include <csignal>

class Transaction {
public:
    // The file name (bare) of folder, its backup bak (bare). bakentry is
    // what stood at bak when the run looked (symbolic links not followed).
    Transaction(const FsOps &ops, Folder *folder, const char *name, const char *bak,
                const Entry &bakentry);
    // Rolls back, unless committed.
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    enum class Begun {
        Ok,
        CantOpen,          // the file cannot be opened for input (or is no regular file)
        Busy,              // another run held its lock for longer than lockwaitms
        ForeignLink,       // a symbolic link of another user than the file's owner
        BackupFailed,      // the backup cannot be made
        BackupTooLong,     // its temporary name does not fit the file system
        NewFailed,         // the new file cannot be created
        NewTooLong,
    };
    // Steps 1 to 3. Anything but Ok leaves every name as it was.
    Begun begin(int lockwaitms);

    // Step 4: closes the new file once it holds the converted lines. An
    // FsResult; on failure, roll back.
    int finish();
    enum class Committed {
        Ok,
        BackupFailed,    // the backup could not take the name NAME.bak
        ReplaceFailed,   // the new file could not take the file's name
    };
    // Step 5. On failure, roll back.
    Committed commit();
    // Removes what the transaction made and closes its files. Safe to call
    // more than once, and from the stop module's hook.
    void rollback();

    FileHandle *input() { return &in_; }
    FileHandle *output() { return &out_; }
    const FileMeta &meta() const { return meta_; }
    // The file that NAME.bak holds after commit.
    const FileId &backupid() const { return backupid_; }
    // The system's code of the last failure.
    int error() const { return err_; }
    // Keeps err as the code of the failure (a write that failed elsewhere).
    void seterror(int err) { err_ = err; }

    // The transaction in progress, if any: what the stop hook rolls back.
    static void stophook();

private:
    enum class Opened { Ok, Again, Failed };
    Opened openlocked(long long deadline, Begun *why);
    Opened checkentry(const char *entryname, Begun *why);
    Opened makebackup(Begun *why);
    int copybackup();
    int fail(int result);

    const FsOps &ops_;
    Folder *folder_;
    const char *name_;
    const char *bak_;
    Entry bakentry_;
    FileMeta meta_;
    Entry entry_;            // what NAME was when it was checked (links not followed)
    FileId backupid_;
    int err_ = 0;

    // The record that rollback reads, possibly from a signal handler.
    FileHandle in_;
    FileHandle out_;
    char tmpbak_[TEMPNAME_ROOM] = "";
    char tmpnew_[TEMPNAME_ROOM] = "";
    volatile std::sig_atomic_t hasbak_ = 0;    // tmpbak_ names the backup made aside
    volatile std::sig_atomic_t hasnew_ = 0;    // tmpnew_ names the new file
    volatile std::sig_atomic_t committed_ = 0;
};
