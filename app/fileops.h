// File operations of the platform, as the conversion run needs them.
//
// The conversion reaches the file system only through the table `fsops`, one
// entry per operation, so that a test can make any one of them fail (the Nth
// open, read, write, close, link, rename ...) without special privileges, file
// systems or timing. The platform files fill the table with the real calls.
//
// Every operation on a file of the run names it by its bare name inside a
// folder opened once for the run: on POSIX the folder is a directory
// descriptor and every call is made relative to it (openat, linkat, renameat,
// unlinkat), so a folder swapped for another after the start cannot redirect
// the run.
#pragma once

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
};

// A folder opened for a run.
struct Folder;

// An open file: a descriptor on POSIX, a HANDLE on Windows.
using FileHandle = std::intptr_t;

// What a new file takes over from the file it replaces.
struct FileMeta {
    std::uint64_t size = 0;    // bytes, when the file was opened
    std::uint32_t mode = 0;    // permission bits and setuid/setgid/sticky (POSIX)
    std::uint32_t uid = 0;     // owner and group (POSIX)
    std::uint32_t gid = 0;
    std::uint32_t attrs = 0;   // attribute bits (Windows)
};

// Room for the name of a temporary file, its NUL included.
constexpr std::size_t TEMPNAME_ROOM = 32;

// Writes a fresh name for a temporary file into name (room for TEMPNAME_ROOM
// bytes): ".corvalen-XXXXXX.tmp", hidden on POSIX by its dot (so no listing of
// the tool takes it), with six random letters and digits.
void tempname(char *name);

struct FsOps {
    // Opens the folder dir ("" for the current one) for the run.
    int (*openfolder)(const char *dir, Folder **folder);
    void (*closefolder)(Folder *folder);
    // Identity of the open folder (device and file number), for telling
    // whether another search of it read the same folder. FS_FAILED where the
    // platform has none.
    int (*folderid)(Folder *folder, std::uint64_t id[2]);

    // Deletes a file (a symbolic link itself, not its target); never a directory.
    int (*removefile)(Folder *folder, const char *name);
    // Makes linkname a second name (hard link) of name, never replacing an
    // entry: FS_EXISTS when linkname exists, FS_NOLINK when the file system
    // cannot link, FS_NAMETOOLONG.
    int (*makelink)(Folder *folder, const char *name, const char *linkname);
    // Renames from as to, never replacing an entry (FS_EXISTS).
    int (*renamenoreplace)(Folder *folder, const char *from, const char *to);
    // 1 when a and b are names of one file (symbolic links not followed),
    // 0 when not, or when either cannot be examined.
    int (*sameentry)(Folder *folder, const char *a, const char *b);

    // Opens name for reading without ever blocking (a FIFO must not hang the
    // run) and checks through the open file that it is a regular file
    // (FS_NOTFILE else); fills meta from the open file.
    int (*openinput)(Folder *folder, const char *name, FileHandle *file, FileMeta *meta);
    // Reads up to n bytes: the count, 0 at the end, -1 on an error.
    long (*readfile)(FileHandle file, char *buf, std::size_t n);
    // Creates a new, private, hidden file under a fresh name in the folder:
    // exclusive, following no symbolic link, readable by no one who may not
    // read the file described by meta. The name (bare) goes to name, which has
    // room for TEMPNAME_ROOM bytes.
    int (*createtemp)(Folder *folder, const FileMeta *meta, char *name, FileHandle *file);
    // Writes all n bytes.
    int (*writefile)(FileHandle file, const char *buf, std::size_t n);
    // Gives the new file the owner, group and permission bits of meta where
    // the process may (setuid and setgid are dropped when the owner cannot be
    // kept), and on Windows its attributes (the hidden mark of a temporary
    // file must not stay, or no later run would list the file).
    int (*setmeta)(Folder *folder, FileHandle file, const FileMeta *meta);
    int (*closefile)(FileHandle file);
    // Puts the file from, closed, in the place of to in one step: to is
    // replaced when it is a file, never when it is a directory. When both are
    // already names of one file, nothing changes.
    int (*replacefile)(Folder *folder, const char *from, const char *to);
};

// The operations in use. Tests may change entries; the platform's own are
// in fsdefault.
extern FsOps fsops;
extern const FsOps fsdefault;

// Writes the current directory into buf (room for size bytes). 0 on success;
// non-zero, buf empty, when it does not fit or cannot be had.
int currentdir(char *buf, int size);

// Non-zero when path names an existing entry of any kind.
int pathexists(const char *path);
