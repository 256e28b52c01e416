// File operations on POSIX systems: every call relative to the run's folder.
#include "app/fileops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>   // renameat, renameat2
#include <new>

struct Folder {
    int fd;
    mode_t umask;      // the process's, read once: it applies to every create
    uid_t euid;        // the owner and group of what the process creates
    gid_t egid;
    bool setgid;       // new entries take the folder's group
    gid_t gid;
    dev_t dev;
    ino_t ino;
};

namespace {

int fdof(FileHandle file)
{
    return static_cast<int>(file);
}

int folderopen(const char *dir, Folder **folder)
{
    int fd = open(dir[0] != '\0' ? dir : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return FS_FAILED;
    struct stat st;
    Folder *f = fstat(fd, &st) == 0 ? new (std::nothrow) Folder : nullptr;
    if (f == nullptr) {
        close(fd);
        return FS_FAILED;
    }
    f->fd = fd;
    f->umask = umask(0);
    umask(f->umask);
    f->euid = geteuid();
    f->egid = getegid();
    f->setgid = (st.st_mode & S_ISGID) != 0;
    f->gid = st.st_gid;
    f->dev = st.st_dev;
    f->ino = st.st_ino;
    *folder = f;
    return FS_OK;
}

void folderclose(Folder *folder)
{
    close(folder->fd);
    delete folder;
}

int folderid(Folder *folder, std::uint64_t id[2])
{
    id[0] = static_cast<std::uint64_t>(folder->dev);
    id[1] = static_cast<std::uint64_t>(folder->ino);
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
    case EXDEV:
    case EMLINK:
    case ENOSYS:
        return FS_NOLINK;
    default:
        return FS_FAILED;
    }
}

int linkmake(Folder *folder, const char *name, const char *linkname)
{
    if (linkat(folder->fd, name, folder->fd, linkname, 0) == 0)
        return FS_OK;
    return linkfailure(errno);
}

int renamefailure(int err)
{
    if (err == EEXIST)
        return FS_EXISTS;
    return err == ENAMETOOLONG ? FS_NAMETOOLONG : FS_FAILED;
}

int renamekeep(Folder *folder, const char *from, const char *to)
{
#ifdef RENAME_NOREPLACE
    if (renameat2(folder->fd, from, folder->fd, to, RENAME_NOREPLACE) == 0)
        return FS_OK;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return renamefailure(errno);
#endif
    // Link, then unlink: never replaces either.
    if (linkat(folder->fd, from, folder->fd, to, 0) != 0)
        return renamefailure(errno);
    if (unlinkat(folder->fd, from, 0) != 0) {
        unlinkat(folder->fd, to, 0);
        return FS_FAILED;
    }
    return FS_OK;
}

int entrysame(Folder *folder, const char *a, const char *b)
{
    struct stat sa, sb;
    if (fstatat(folder->fd, a, &sa, AT_SYMLINK_NOFOLLOW) != 0 ||
        fstatat(folder->fd, b, &sb, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int inputopen(Folder *folder, const char *name, FileHandle *file, FileMeta *meta)
{
    // O_NONBLOCK: a FIFO put in the file's place opens at once instead of
    // waiting for a writer; fstat then turns it away.
    int fd = openat(folder->fd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENAMETOOLONG ? FS_NAMETOOLONG : FS_FAILED;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return FS_NOTFILE;
    }
    meta->size = static_cast<std::uint64_t>(st.st_size);
    meta->mode = st.st_mode & 07777;
    meta->uid = st.st_uid;
    meta->gid = st.st_gid;
    meta->attrs = 0;
    *file = fd;
    return FS_OK;
}

long fileread(FileHandle file, char *buf, std::size_t n)
{
    for (;;) {
        ssize_t r = read(fdof(file), buf, n);
        if (r >= 0 || errno != EINTR)
            return static_cast<long>(r);
    }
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
constexpr off_t EARLY_WRITEOUT = off_t{4} << 20;

struct NewFile {
    int fd = -1;          // the new file being written, or -1
    off_t written = 0;    // its bytes written so far
    off_t handed = 0;     // the first of them not handed over yet
};

NewFile newfile;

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
// it belongs to someone else than the original's owner or group.
mode_t createmode(const Folder *folder, const FileMeta *meta)
{
    return needchown(folder, meta) ? 0600 : meta->mode & 0777;
}

int tempcreate(Folder *folder, const FileMeta *meta, char *name, FileHandle *file)
{
    mode_t mode = createmode(folder, meta);
    for (int tries = 0; tries < 100; tries++) {
        tempname(name);
        int fd = openat(folder->fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        mode);
        if (fd >= 0) {
            *file = fd;
            newfile = NewFile{};
            newfile.fd = fd;
            return FS_OK;
        }
        if (errno != EEXIST)
            return errno == ENAMETOOLONG ? FS_NAMETOOLONG : FS_FAILED;
    }
    return FS_FAILED;
}

void writeout(NewFile *f)
{
#if defined(SYNC_FILE_RANGE_WRITE)
    if (f->written - f->handed < EARLY_WRITEOUT)
        return;
    const long size = sysconf(_SC_PAGESIZE);
    const off_t page = size > 0 ? static_cast<off_t>(size) : 4096;
    const off_t end = f->written / page * page;
    // A hint: a failure shows up where it matters, at the write or the rename.
    (void)sync_file_range(f->fd, f->handed, end - f->handed, SYNC_FILE_RANGE_WRITE);
    f->handed = end;
#else
    (void)f;
#endif
}

int filewrite(FileHandle file, const char *buf, std::size_t n)
{
    const std::size_t total = n;
    while (n > 0) {
        ssize_t w = write(fdof(file), buf, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return FS_FAILED;
        buf += w;
        n -= static_cast<std::size_t>(w);
    }
    if (fdof(file) == newfile.fd) {
        newfile.written += static_cast<off_t>(total);
        writeout(&newfile);
    }
    return FS_OK;
}

int metaset(Folder *folder, FileHandle file, const FileMeta *meta)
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
    // The mask of the process may have taken bits off the created mode; a
    // change of owner clears setuid and setgid.
    mode_t created = createmode(folder, meta) & ~folder->umask;
    if (want == created && !chowned)
        return FS_OK;
    return fchmod(fd, want) == 0 ? FS_OK : FS_FAILED;
}

int fileclose(FileHandle file)
{
    if (fdof(file) == newfile.fd)
        newfile.fd = -1;
    return close(fdof(file)) == 0 ? FS_OK : FS_FAILED;
}

int filereplace(Folder *folder, const char *from, const char *to)
{
    return renameat(folder->fd, from, folder->fd, to) == 0 ? FS_OK : FS_FAILED;
}

}  // namespace

const FsOps fsdefault = {
    folderopen, folderclose, folderid, fileremove, linkmake, renamekeep, entrysame,
    inputopen,  fileread,    tempcreate, filewrite, metaset,  fileclose, filereplace,
};

FsOps fsops = fsdefault;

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
