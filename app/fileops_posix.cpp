// File operations on POSIX systems: every call relative to the run's folder.
#include "app/fileops.h"

#include "incw/dirscan_posix.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>   // renameat
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

struct Folder {
    int fd;
    mode_t umask;      // the process's, read once: it applies to every create
    uid_t euid;        // the owner and group of what the process creates
    gid_t egid;
    bool setgid;       // new entries take the folder's group
    gid_t gid;
    bool defaultacl;   // new entries take the folder's default access control list
    bool sticky;       // only owners may remove or replace its entries
    uid_t uid;         // its owner
};

namespace {

// The access control list among the extended attributes.
const char ACL_ACCESS[] = "system.posix_acl_access";
const char ACL_DEFAULT[] = "system.posix_acl_default";

int fdof(const FileHandle *file)
{
    return static_cast<int>(file->os);
}

// Retries a call that a signal interrupted (a stop request held back, or
// one that is passed on to a handler of the caller's).
template <class Call>
auto restarted(Call call)
{
    for (;;) {
        auto r = call();
        if (r >= 0 || errno != EINTR)
            return r;
    }
}

int folderopen(const char *dir, Folder **folder)
{
    int fd = restarted([&] { return open(dir[0] != '\0' ? dir : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0)
        return FS_FAILED;
    struct stat st;
    Folder *f = fstat(fd, &st) == 0 ? new (std::nothrow) Folder : nullptr;
    if (f == nullptr) {
        int err = errno;
        close(fd);
        errno = err;
        return FS_FAILED;
    }
    f->fd = fd;
    f->umask = umask(0);
    umask(f->umask);
    f->euid = geteuid();
    f->egid = getegid();
    f->setgid = (st.st_mode & S_ISGID) != 0;
    f->gid = st.st_gid;
    f->defaultacl = fgetxattr(fd, ACL_DEFAULT, nullptr, 0) > 0;
    f->sticky = (st.st_mode & S_ISVTX) != 0;
    f->uid = st.st_uid;
    *folder = f;
    return FS_OK;
}

void folderclose(Folder *folder)
{
    close(folder->fd);
    delete folder;
}

int folderlist(Folder *folder, const char *namepattern, FileList *list, int capacity,
               int selector)
{
    *list = newfilelist(capacity);
    if (*list == nullptr)
        return -1;
    if (capacity <= 0)
        return 0;
    DirEntry entry;
    DirScan *scan = scanfirstat(folder->fd, namepattern, &entry);
    if (scan == nullptr)
        return 0;
    return collectnames(scan, &entry, *list, capacity, selector);
}

std::uint32_t folderuser(Folder *folder)
{
    return folder->euid;
}

FileId idof(const struct stat &st)
{
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

int entrystat(Folder *folder, const char *name, bool follow, Entry *entry)
{
    struct stat st;
    *entry = Entry{};
    if (fstatat(folder->fd, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT || errno == ENOTDIR ? FS_OK
               : errno == ENAMETOOLONG            ? FS_NAMETOOLONG
                                                  : FS_FAILED;
    entry->kind = S_ISREG(st.st_mode)   ? EntryKind::File
                  : S_ISDIR(st.st_mode) ? EntryKind::Directory
                  : S_ISLNK(st.st_mode) ? EntryKind::Link
                                        : EntryKind::Other;
    entry->id = idof(st);
    entry->uid = st.st_uid;
    return FS_OK;
}

int fileremove(Folder *folder, const char *name)
{
    return unlinkat(folder->fd, name, 0) == 0 ? FS_OK : FS_FAILED;   // never a directory
}

int linkfailure(int err)
{
    switch (err) {
    case EEXIST:
        return FS_EXISTS;
    case ENAMETOOLONG:
        return FS_NAMETOOLONG;
    case EPERM:        // a file system without hard links (FAT), or links
    case EOPNOTSUPP:   // to files of other users refused by the kernel
    case EXDEV:        // (fs.protected_hardlinks)
    case EMLINK:
    case ENOSYS:
        return FS_NOLINK;
    default:
        return FS_FAILED;
    }
}

// Whether the file open as fd may neither be renamed nor replaced: immutable
// or append-only (chattr +i, +a).
bool pinned(int fd)
{
#if defined(FS_IOC_GETFLAGS)
    int flags = 0;
    return ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
           (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
#else
    (void)fd;
    return false;
#endif
}

int linkmake(Folder *folder, const char *name, const char *linkname)
{
    if (restarted([&] { return linkat(folder->fd, name, folder->fd, linkname, 0); }) == 0)
        return FS_OK;
    const int err = errno;
    if (err == EPERM) {
        // An immutable or append-only file refuses the link as a file
        // system without links would; but nothing may replace it either.
        int fd = openat(folder->fd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        bool refused = fd >= 0 && pinned(fd);
        if (fd >= 0)
            close(fd);
        errno = err;
        if (refused)
            return FS_FAILED;
    }
    return linkfailure(err);
}

int renamefailure(int err)
{
    return err == ENAMETOOLONG ? FS_NAMETOOLONG : FS_FAILED;
}

int overrename(Folder *folder, const char *from, const char *to)
{
    if (restarted([&] { return renameat(folder->fd, from, folder->fd, to); }) == 0)
        return FS_OK;
    return renamefailure(errno);
}

int inputopen(Folder *folder, const char *name, FileHandle *file, FileMeta *meta)
{
    // O_NONBLOCK: a FIFO put in the file's place opens at once instead of
    // waiting for a writer; fstat then turns it away.
    int fd = restarted([&] {
        return openat(folder->fd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    });
    if (fd < 0)
        return errno == ENAMETOOLONG ? FS_NAMETOOLONG : errno == ENOENT ? FS_MISSING : FS_FAILED;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return FS_NOTFILE;
    }
    meta->id = idof(st);
    meta->size = static_cast<std::uint64_t>(st.st_size);
    meta->mode = st.st_mode & 07777;
    meta->uid = st.st_uid;
    meta->gid = st.st_gid;
    meta->attrs = 0;
    meta->atime[0] = st.st_atim.tv_sec;
    meta->atime[1] = st.st_atim.tv_nsec;
    meta->mtime[0] = st.st_mtim.tv_sec;
    meta->mtime[1] = st.st_mtim.tv_nsec;
    *file = FileHandle{};
    file->os = fd;
    return FS_OK;
}

int filelock(FileHandle *file)
{
    // flock locks the open file, not the process: the helper thread that
    // writes shares it, and closing the file releases it.
    if (restarted([&] { return flock(fdof(file), LOCK_EX | LOCK_NB); }) == 0)
        return FS_OK;
    if (errno == EWOULDBLOCK)
        return FS_BUSY;
    // No lock to be had here: NFS emulates flock with a lock that needs the
    // file open for writing (EBADF), and some file systems have none. The
    // run goes on without: its backup made aside keeps the file safe all
    // the same.
    return errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL ||
                   errno == EBADF
               ? FS_NOLOCK
               : FS_FAILED;
}

int replaceable(Folder *folder, const char *name)
{
    if (!folder->sticky || folder->euid == 0 || folder->uid == folder->euid)
        return FS_OK;
    struct stat st;
    if (fstatat(folder->fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return FS_FAILED;
    if (st.st_uid == folder->euid)
        return FS_OK;
    errno = EPERM;
    return FS_FAILED;
}

long fileread(FileHandle *file, char *buf, std::size_t n)
{
    return static_cast<long>(restarted([&] { return read(fdof(file), buf, n); }));
}

long fileread(FileHandle *file, char *buf, std::size_t n, std::uint64_t offset)
{
    return static_cast<long>(
        restarted([&] { return pread(fdof(file), buf, n, static_cast<off_t>(offset)); }));
}

int fileclose(FileHandle *file)
{
    if (file->os < 0)
        return FS_OK;
    int fd = fdof(file);
    file->os = -1;
    return close(fd) == 0 ? FS_OK : FS_FAILED;
}

// The group a new file of the folder gets.
gid_t newgid(const Folder *folder)
{
    return folder->setgid ? folder->gid : folder->egid;
}

// Whether a new file must change owner or group to match meta.
bool needchown(const Folder *folder, const FileMeta *meta)
{
    return meta->uid != folder->euid || meta->gid != newgid(folder);
}

// The permission bits a new file is created with: the original's, so that
// no chmod is needed in the usual case; only the owner's read and write while
// it belongs to someone else than the original's owner or group, or while
// the folder's default access control list may give it to others.
mode_t createmode(const Folder *folder, const FileMeta *meta)
{
    return needchown(folder, meta) || folder->defaultacl ? 0600 : meta->mode & 0777;
}

int tempcreate(Folder *folder, const FileMeta *meta, char *name, FileHandle *file)
{
    mode_t mode = createmode(folder, meta);
    for (int tries = 0; tries < 100; tries++) {
        tempname(name);
        int fd = restarted([&] {
            return openat(folder->fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          mode);
        });
        if (fd >= 0) {
            *file = FileHandle{};
            file->os = fd;
            // Created 0600, the list it took from the folder gives nobody
            // else anything; the original's own list, if any, comes later.
            if (folder->defaultacl)
                fremovexattr(fd, ACL_ACCESS);
            return FS_OK;
        }
        if (errno != EEXIST)
            return errno == ENAMETOOLONG ? FS_NAMETOOLONG : FS_FAILED;
    }
    return FS_FAILED;
}

// Early write-out of the new file. A file system with delayed allocation
// (ext4, XFS, btrfs) writes out a file renamed over another one at the
// rename, so that after a power cut the name holds the old file or the whole
// new one. For a large file the tool would wait there while all of it goes
// to the disk. Instead, every few MiB written are handed to the disk at once
// (without waiting), so the disk works while the conversion goes on and the
// rename finds little left to do. Only whole pages are handed over: no page
// being written out is written to again. Nothing changes in what is written
// or when the name changes; where the call is missing, nothing is done.
constexpr std::uint64_t EARLY_WRITEOUT = std::uint64_t{4} << 20;

void writeout(FileHandle *file)
{
#if defined(SYNC_FILE_RANGE_WRITE)
    if (file->written - file->handed < EARLY_WRITEOUT)
        return;
    static const long size = sysconf(_SC_PAGESIZE);
    const std::uint64_t page = size > 0 ? static_cast<std::uint64_t>(size) : 4096;
    const std::uint64_t end = file->written / page * page;
    // A hint: a failure shows up where it matters, at the write or the rename.
    (void)sync_file_range(fdof(file), static_cast<off_t>(file->handed),
                          static_cast<off_t>(end - file->handed), SYNC_FILE_RANGE_WRITE);
    file->handed = end;
#else
    (void)file;
#endif
}

int filewrite(FileHandle *file, const char *buf, std::size_t n)
{
    const std::size_t total = n;
    while (n > 0) {
        ssize_t w = write(fdof(file), buf, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w == 0)
            errno = ENOSPC;
        if (w <= 0)
            return FS_FAILED;
        buf += w;
        n -= static_cast<std::size_t>(w);
    }
    file->written += total;
    writeout(file);
    return FS_OK;
}

int metaset(Folder *folder, FileHandle *file, const FileMeta *meta)
{
    int fd = fdof(file);
    mode_t want = meta->mode & 07777;
    bool chowned = false;
    if (needchown(folder, meta)) {
        // The owner where the process may (as root); else at least the group.
        if (fchown(fd, meta->uid, meta->gid) == 0) {
            chowned = true;
        } else {
            want &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
            if (meta->gid != newgid(folder) && fchown(fd, static_cast<uid_t>(-1), meta->gid) != 0)
                want &= ~static_cast<mode_t>(S_ISGID);
        }
    }
    // The mask of the process may have taken bits off the created mode (a
    // default access control list replaces the mask); a change of owner
    // clears setuid and setgid.
    mode_t created = createmode(folder, meta) & ~folder->umask;
    if (want == created && !chowned && !folder->defaultacl)
        return FS_OK;
    return fchmod(fd, want) == 0 ? FS_OK : FS_FAILED;
}

// The names of the extended attributes of fd, each ended by a NUL, in buf;
// their total length, or -1.
ssize_t attrnames(int fd, std::unique_ptr<char[]> *buf)
{
    char small[1024];
    ssize_t n = flistxattr(fd, small, sizeof small);
    if (n >= 0 || errno != ERANGE) {
        if (n > 0) {
            buf->reset(new char[static_cast<size_t>(n)]);
            memcpy(buf->get(), small, static_cast<size_t>(n));
        }
        return n;
    }
    for (;;) {
        n = flistxattr(fd, nullptr, 0);
        if (n < 0)
            return n;
        buf->reset(new char[static_cast<size_t>(n)]);
        ssize_t got = flistxattr(fd, buf->get(), static_cast<size_t>(n));
        if (got >= 0 || errno != ERANGE)
            return got;
    }
}

// Copies one attribute; 0, or the error.
int copyattr(int from, int to, const char *name)
{
    std::unique_ptr<char[]> value;
    ssize_t n;
    for (;;) {
        n = fgetxattr(from, name, nullptr, 0);
        if (n < 0)
            return errno;
        value.reset(new char[static_cast<size_t>(n) + 1]);
        n = fgetxattr(from, name, value.get(), static_cast<size_t>(n));
        if (n >= 0)
            break;
        if (errno != ERANGE)
            return errno;
    }
    return fsetxattr(to, name, value.get(), static_cast<size_t>(n), 0) == 0 ? 0 : errno;
}

bool isacl(const char *name)
{
    return strcmp(name, ACL_ACCESS) == 0 || strncmp(name, "system.nfs4", 11) == 0 ||
           strcmp(name, "system.richacl") == 0;
}

int attrscopy(Folder *, FileHandle *from, FileHandle *to)
{
    std::unique_ptr<char[]> names;
    ssize_t n = attrnames(fdof(from), &names);
    if (n < 0)
        return errno == ENOTSUP ? FS_OK : FS_FAILED;
    for (const char *name = names.get(); name < names.get() + n; name += strlen(name) + 1) {
        int err = copyattr(fdof(from), fdof(to), name);
        if (err == 0 || err == ENODATA)
            continue;
        // Attributes the file system or the process's rights refuse are left
        // out (a capability only root may set, a label of a security module);
        // an access control list never is.
        if (!isacl(name) && (err == ENOTSUP || err == EPERM || err == EACCES))
            continue;
        errno = err;
        return FS_FAILED;
    }
    return FS_OK;
}

int timesset(FileHandle *file, const FileMeta *meta)
{
    timespec t[2];
    t[0].tv_sec = static_cast<time_t>(meta->atime[0]);
    t[0].tv_nsec = static_cast<long>(meta->atime[1]);
    t[1].tv_sec = static_cast<time_t>(meta->mtime[0]);
    t[1].tv_nsec = static_cast<long>(meta->mtime[1]);
    return futimens(fdof(file), t) == 0 ? FS_OK : FS_FAILED;
}

int fileidof(FileHandle *file, FileId *id)
{
    struct stat st;
    if (fstat(fdof(file), &st) != 0)
        return FS_FAILED;
    *id = idof(st);
    return FS_OK;
}

void pausems(int ms)
{
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);   // a signal may end it early: the caller asks again
}

}  // namespace

const FsOps fsdefault = {
    .openfolder = folderopen,
    .closefolder = folderclose,
    .listfolder = folderlist,
    .user = folderuser,
    .statentry = entrystat,
    .removefile = fileremove,
    .makelink = linkmake,
    .renameover = overrename,
    .replacefile = overrename,
    .openinput = inputopen,
    .lockfile = filelock,
    .canreplace = replaceable,
    .readfile = fileread,
    .readat = fileread,
    .closefile = fileclose,
    .createtemp = tempcreate,
    .writefile = filewrite,
    .setmeta = metaset,
    .copyattrs = attrscopy,
    .settimes = timesset,
    .fileid = fileidof,
    .pause = pausems,
    .wholepaths = false,
    .replacegap = false,
};

int fslasterror()
{
    return errno;
}

void fssetlasterror(int code)
{
    errno = code;
}

void fsreason(int code, char *text, std::size_t n)
{
    snprintf(text, n, "%s", strerror(code));
}

int currentdir(char *buf, int size)
{
    if (size <= 0)
        return -1;
    if (getcwd(buf, static_cast<size_t>(size)) == nullptr) {
        buf[0] = '\0';
        return -1;
    }
    return 0;
}

int pathexists(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}
