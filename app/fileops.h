// File operations of the platform, as the conversion run needs them.
//
// The conversion reaches the file system only through a table of operations,
// FsOps, handed to it, so that a test can make any one of them fail (the Nth
// open, read, write, link, rename ...) without special privileges, file
// systems or timing: it copies fsdefault and changes entries by name.
//
// Every operation on an entry of the run names it by its bare name inside a
// folder opened once for the run: on POSIX the folder is a directory
// descriptor and every call is made relative to it (openat, linkat, renameat,
// unlinkat), so a folder swapped for another after the start cannot redirect
// the run. The listing reads that same folder (listfolder).
//
// On failure an operation returns a negative FsResult and leaves the system's
// own code of the failure where fslasterror finds it.
//
// The operations the clean-up of a stop request uses (removefile, closefile)
// are async-signal-safe on POSIX.
#pragma once

#include "incw/listfiles.h"

#include <cstddef>
#include <cstdint>

// Results of the operations: 0 on success, a negative kind of failure else.
enum FsResult : int {
    FS_OK = 0,
    FS_FAILED = -1,        // any other failure
    FS_EXISTS = -2,        // an entry stands where a new one was to be made
    FS_NOLINK = -3,        // the file system cannot make a hard link here
    FS_NAMETOOLONG = -4,   // a name or path longer than the file system takes
    FS_NOTFILE = -5,       // the entry is not a regular file
    FS_BUSY = -6,          // another process holds the file's lock
    FS_NOLOCK = -7,        // the file system has no locks
    FS_MISSING = -8,       // the name names nothing
    FS_INUSE = -9,         // the file is open somewhere in a way that keeps
                           // it from being replaced
};

// A folder opened for a run.
struct Folder;

// The identity of a file: device and file number on POSIX, volume serial
// number and file index on Windows.
struct FileId {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    bool operator==(const FileId &) const = default;
    bool operator<(const FileId &o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

// An open file. The new file also carries the state of its early write-out.
struct FileHandle {
    std::intptr_t os = -1;        // a descriptor on POSIX, a HANDLE on Windows; -1: none
    std::uint64_t written = 0;    // bytes written through writefile
    std::uint64_t handed = 0;     // of those, the first not handed to the disk yet
    bool locked = false;          // the runs' lock is held on it (Windows)
};

// What a file is, as an open file or an entry shows it.
struct FileMeta {
    FileId id;
    std::uint64_t size = 0;    // bytes
    std::uint32_t mode = 0;    // permission bits and setuid/setgid/sticky (POSIX)
    std::uint32_t uid = 0;     // owner and group (POSIX)
    std::uint32_t gid = 0;
    std::uint32_t attrs = 0;   // attribute bits (Windows)
    std::int64_t atime[2] = {};   // last access and change of content: seconds and
    std::int64_t mtime[2] = {};   // nanoseconds (POSIX), or a FILETIME in [0] (Windows)
};

enum class EntryKind { Missing, File, Directory, Link, Other };

// An entry of the folder, symbolic links not followed.
struct Entry {
    EntryKind kind = EntryKind::Missing;
    FileId id;
    std::uint32_t uid = 0;   // its owner (POSIX)
};

// Room for the name of a temporary file, its NUL included.
constexpr std::size_t TEMPNAME_ROOM = 32;
// The length of every temporary name (see tempname).
constexpr std::size_t TEMPNAME_LEN = 20;

// Writes a fresh name for a temporary file into name (room for TEMPNAME_ROOM
// bytes): ".corvalen-XXXXXX.tmp", hidden on POSIX by its dot (so no listing of
// the tool takes it), with six random letters and digits.
void tempname(char *name);

struct FsOps {
    // Opens the folder dir ("" for the current one) for the run.
    int (*openfolder)(const char *dir, Folder **folder);
    void (*closefolder)(Folder *folder);
    // Lists the entries of the open folder that match namepattern and
    // selector, as listfiles does (incw/listfiles.h): the count, 0, or -1.
    int (*listfolder)(Folder *folder, const char *namepattern, FileList *list, int capacity,
                      int selector);
    // The user running the tool (POSIX; 0 on Windows).
    std::uint32_t (*user)(Folder *folder);

    // The entry name, symbolic links followed or not. FS_OK with kind Missing
    // when there is none.
    int (*statentry)(Folder *folder, const char *name, bool follow, Entry *entry);
    // Deletes a file (a symbolic link itself, not its target); never a directory.
    int (*removefile)(Folder *folder, const char *name);
    // Makes linkname a second name (hard link) of the entry name itself (a
    // symbolic link is not followed), never replacing an entry: FS_EXISTS
    // when linkname exists, FS_NOLINK when the file system cannot link,
    // FS_NAMETOOLONG.
    int (*makelink)(Folder *folder, const char *name, const char *linkname);
    // Renames from as to in one step: to is replaced when it is a file,
    // never when it is a directory. When both are already names of one file,
    // nothing changes (from stays).
    int (*renameover)(Folder *folder, const char *from, const char *to);
    // Puts the new file from, closed, in the place of the file to in one
    // step, keeping what the platform keeps of the file it replaces (on
    // Windows its access control list, attributes and streams). FS_INUSE
    // when the file to replace is held open (by another program for longer
    // than a moment, or on a file system that replaces no open file at all).
    int (*replacefile)(Folder *folder, const char *from, const char *to);

    // Opens name for reading without ever blocking (a FIFO must not hang the
    // run) and checks through the open file that it is a regular file
    // (FS_NOTFILE else); fills meta from the open file. FS_MISSING when the
    // name names nothing.
    int (*openinput)(Folder *folder, const char *name, FileHandle *file, FileMeta *meta);
    // Takes the exclusive lock that runs of the tool take on a file they
    // convert, without waiting: FS_OK, FS_BUSY, or FS_NOLOCK where the file
    // system has none. Closing the file releases it. Others may still read.
    int (*lockfile)(FileHandle *file);
    // FS_OK when this process may put another file in the place of the
    // entry name (links not followed), by the rules the system applies to
    // names: in a sticky folder only the owner of the entry or of the folder
    // may; else FS_FAILED, with the system's reason.
    int (*canreplace)(Folder *folder, const char *name);
    // Reads up to n bytes: the count, 0 at the end, -1 on an error.
    long (*readfile)(FileHandle *file, char *buf, std::size_t n);
    // The same at offset, leaving the position of readfile where it was.
    long (*readat)(FileHandle *file, char *buf, std::size_t n, std::uint64_t offset);
    int (*closefile)(FileHandle *file);

    // Creates a new, private, hidden file under a fresh temporary name in the
    // folder: exclusive, following no symbolic link, readable by no one who
    // may not read the file described by meta. The name (bare) goes to name,
    // which has room for TEMPNAME_ROOM bytes.
    int (*createtemp)(Folder *folder, const FileMeta *meta, char *name, FileHandle *file);
    // Writes all n bytes.
    int (*writefile)(FileHandle *file, const char *buf, std::size_t n);
    // Gives the new file the owner, group and permission bits of meta where
    // the process may (setuid and setgid are dropped when the owner cannot be
    // kept), and on Windows its attributes (the hidden mark of a temporary
    // file must not stay, or no later run would list the file).
    int (*setmeta)(Folder *folder, FileHandle *file, const FileMeta *meta);
    // Gives the new file the extended attributes of from, its access
    // control list among them (POSIX). Attributes the file system refuses
    // are left out, but an access control list that cannot be kept fails:
    // the new file would be open to more users than from.
    int (*copyattrs)(Folder *folder, FileHandle *from, FileHandle *to);
    // Gives the file the access and change times of meta.
    int (*settimes)(FileHandle *file, const FileMeta *meta);
    // The identity of an open file.
    int (*fileid)(FileHandle *file, FileId *id);

    // Waits ms milliseconds (while a lock is held by another run).
    void (*pause)(int ms);

    // Whether every operation names its file by the folder's path and the
    // name (Windows), so that the paths of the temporary files must fit the
    // path capacity too; on POSIX they are made relative to the open folder.
    bool wholepaths;
    // Whether the replace moves the old file away before the new one takes
    // its name (Windows' ReplaceFile), so that another run may find the name
    // missing for a moment.
    bool replacegap;
};

// The platform's own operations.
extern const FsOps fsdefault;

// The system's code of the last failure on this thread (errno, or
// GetLastError on Windows), and its text, cut to fit n bytes.
int fslasterror();
void fssetlasterror(int code);
void fsreason(int code, char *text, std::size_t n);

// Writes the current directory into buf (room for size bytes). 0 on success;
// non-zero, buf empty, when it does not fit or cannot be had.
int currentdir(char *buf, int size);

// Non-zero when path names an existing entry of any kind.
int pathexists(const char *path);
