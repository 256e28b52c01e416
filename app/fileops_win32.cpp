// File operations on Windows: the folder is its path, and each call names a
// file by the folder's path and the bare name.
#include "app/fileops.h"

#include "incw/dirscan.h"
#include "incw/pathconv.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <new>

struct Folder {
    char dir[PATHROOM];   // with its trailing separator, or empty
};

namespace {

// Runs of the tool lock one byte this far into a file they convert: far past
// any real offset, so that nobody's reads or writes of the file meet it.
constexpr DWORD LOCK_OFFSET_HIGH = 0x40000000;

HANDLE handleof(const FileHandle *file)
{
    return reinterpret_cast<HANDLE>(file->os);
}

// The folder's path followed by name; false when it would not fit.
bool pathin(const Folder *folder, const char *name, char *path)
{
    size_t d = strlen(folder->dir);
    size_t n = strlen(name);
    if (pathunits(folder->dir) + pathunits(name) > static_cast<size_t>(PATHCAP)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    memcpy(path, folder->dir, d);
    memcpy(path + d, name, n + 1);
    return true;
}

int failure(DWORD err)
{
    switch (err) {
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        return FS_EXISTS;
    case ERROR_FILENAME_EXCED_RANGE:
        return FS_NAMETOOLONG;
    default:
        return FS_FAILED;
    }
}

int folderopen(const char *dir, Folder **folder)
{
    if (pathunits(dir) > static_cast<size_t>(PATHCAP)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return FS_FAILED;
    }
    // Only a folder that is there: the listing would find nothing else.
    if (dir[0] != '\0') {
        DWORD attrs = GetFileAttributesA(dir);
        if (attrs == INVALID_FILE_ATTRIBUTES)
            return FS_FAILED;
        if ((attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            SetLastError(ERROR_DIRECTORY);
            return FS_FAILED;
        }
    }
    Folder *f = new (std::nothrow) Folder;
    if (f == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FS_FAILED;
    }
    strcpy(f->dir, dir);
    *folder = f;
    return FS_OK;
}

void folderclose(Folder *folder)
{
    delete folder;
}

int folderlist(Folder *folder, const char *namepattern, FileList *list, int capacity,
               int selector)
{
    *list = newfilelist(capacity);
    if (*list == nullptr)
        return -1;
    char pattern[PATHROOM];
    if (capacity <= 0 || !pathin(folder, namepattern, pattern))
        return 0;
    DirEntry entry;
    DirScan *scan = scanfirst(pattern, &entry);
    if (scan == nullptr)
        return 0;
    return collectnames(scan, &entry, *list, capacity, selector);
}

std::uint32_t folderuser(Folder *)
{
    return 0;
}

FileId idof(const BY_HANDLE_FILE_INFORMATION &info)
{
    return FileId{info.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

int entrystat(Folder *folder, const char *name, bool follow, Entry *entry)
{
    *entry = Entry{};
    char path[PATHROOM];
    if (!pathin(folder, name, path))
        return FS_NAMETOOLONG;
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? FS_OK : failure(err);
    }
    BY_HANDLE_FILE_INFORMATION info;
    bool ok = GetFileInformationByHandle(h, &info) != 0;
    DWORD err = GetLastError();
    CloseHandle(h);
    if (!ok) {
        SetLastError(err);
        return FS_FAILED;
    }
    entry->kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::Directory
                  : !follow && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
                      ? EntryKind::Link
                      : EntryKind::File;
    entry->id = idof(info);
    return FS_OK;
}

int fileremove(Folder *folder, const char *name)
{
    char path[PATHROOM];
    if (!pathin(folder, name, path))
        return FS_NAMETOOLONG;
    return DeleteFileA(path) ? FS_OK : FS_FAILED;   // never removes a directory
}

int linkmake(Folder *folder, const char *name, const char *linkname)
{
    char from[PATHROOM], to[PATHROOM];
    if (!pathin(folder, name, from) || !pathin(folder, linkname, to))
        return FS_NAMETOOLONG;
    if (CreateHardLinkA(to, from, nullptr))
        return FS_OK;
    DWORD err = GetLastError();
    switch (err) {
    case ERROR_NOT_SUPPORTED:        // FAT and many network shares
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SAME_DEVICE:
    case ERROR_TOO_MANY_LINKS:
        return FS_NOLINK;
    default:
        return failure(err);
    }
}

// Windows renames over no file that is open, not even for a look at it
// (another run checking a backup's name, a virus scanner, an indexer), and
// such a look lasts a moment: a rename or replace refused so is tried again
// for up to INUSE_WAIT_MS.
constexpr DWORD INUSE_WAIT_MS = 1000;
constexpr DWORD INUSE_POLL_MS = 10;

bool inuse(DWORD err)
{
    return err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION ||
           err == ERROR_UNABLE_TO_REMOVE_REPLACED;
}

template <class Step>
bool retried(Step step)
{
    for (const DWORD start = GetTickCount();;) {
        if (step())
            return true;
        const DWORD err = GetLastError();
        if (!inuse(err) || GetTickCount() - start >= INUSE_WAIT_MS) {
            SetLastError(err);
            return false;
        }
        Sleep(INUSE_POLL_MS);
    }
}

int overrename(Folder *folder, const char *from, const char *to)
{
    char a[PATHROOM], b[PATHROOM];
    if (!pathin(folder, from, a) || !pathin(folder, to, b))
        return FS_NAMETOOLONG;
    // Never over a directory: MoveFileEx refuses one.
    if (retried([&] { return MoveFileExA(a, b, MOVEFILE_REPLACE_EXISTING) != 0; }))
        return FS_OK;
    return failure(GetLastError());
}

int replacewith(Folder *folder, const char *from, const char *to)
{
    char a[PATHROOM], b[PATHROOM];
    if (!pathin(folder, from, a) || !pathin(folder, to, b))
        return FS_NAMETOOLONG;
    // ReplaceFile keeps the replaced file's access control list, streams,
    // creation time and identity. When the file to replace is gone (or
    // ReplaceFile took it away and could not move the new one in), the new
    // file simply takes the name.
    if (retried([&] { return ReplaceFileA(b, a, nullptr, 0, nullptr, nullptr) != 0; }))
        return FS_OK;
    DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
        if (retried([&] { return MoveFileExA(a, b, MOVEFILE_REPLACE_EXISTING) != 0; }))
            return FS_OK;
        err = GetLastError();
    }
    SetLastError(err);
    return inuse(err) ? FS_INUSE : FS_FAILED;
}

int inputopen(Folder *folder, const char *name, FileHandle *file, FileMeta *meta)
{
    char path[PATHROOM];
    if (!pathin(folder, name, path))
        return FS_NAMETOOLONG;
    // Others may go on reading and writing, as with the C library's fopen;
    // FILE_SHARE_DELETE lets the backup, a second name of this file, be
    // renamed and removed while it is open.
    HANDLE h = CreateFileA(path, GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        return err == ERROR_FILE_NOT_FOUND ? FS_MISSING : failure(err);
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(h);
        SetLastError(ERROR_INVALID_FUNCTION);
        return FS_NOTFILE;
    }
    *meta = FileMeta{};
    meta->id = idof(info);
    meta->size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    meta->attrs = info.dwFileAttributes;
    meta->atime[0] = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(info.ftLastAccessTime.dwHighDateTime) << 32) |
        info.ftLastAccessTime.dwLowDateTime);
    meta->mtime[0] = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
        info.ftLastWriteTime.dwLowDateTime);
    *file = FileHandle{};
    file->os = reinterpret_cast<std::intptr_t>(h);
    return FS_OK;
}

OVERLAPPED lockplace()
{
    OVERLAPPED ov = {};
    ov.OffsetHigh = LOCK_OFFSET_HIGH;
    return ov;
}

int filelock(FileHandle *file)
{
    OVERLAPPED ov = lockplace();
    if (LockFileEx(handleof(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   &ov)) {
        file->locked = true;
        return FS_OK;
    }
    DWORD err = GetLastError();
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING)
        return FS_BUSY;
    return err == ERROR_NOT_SUPPORTED || err == ERROR_INVALID_FUNCTION ? FS_NOLOCK : FS_FAILED;
}

int replaceable(Folder *, const char *)
{
    return FS_OK;
}

long fileread(FileHandle *file, char *buf, std::size_t n)
{
    DWORD got = 0;
    DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
    if (!ReadFile(handleof(file), buf, want, &got, nullptr))
        return -1;
    return static_cast<long>(got);
}

long fileread(FileHandle *file, char *buf, std::size_t n, std::uint64_t offset)
{
    // A read at an offset moves the file's position: it is put back.
    LARGE_INTEGER zero = {}, pos;
    if (!SetFilePointerEx(handleof(file), zero, &pos, FILE_CURRENT))
        return -1;
    OVERLAPPED ov = {};
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
    BOOL ok = ReadFile(handleof(file), buf, want, &got, &ov);
    DWORD err = GetLastError();
    SetFilePointerEx(handleof(file), pos, nullptr, FILE_BEGIN);
    if (!ok && err != ERROR_HANDLE_EOF) {
        SetLastError(err);
        return -1;
    }
    return ok ? static_cast<long>(got) : 0;
}

int fileclose(FileHandle *file)
{
    if (file->os == -1)
        return FS_OK;
    HANDLE h = handleof(file);
    file->os = -1;
    // Closing releases a lock too, but not always at once.
    if (file->locked) {
        OVERLAPPED ov = lockplace();
        UnlockFileEx(h, 0, 1, 0, &ov);
        file->locked = false;
    }
    return CloseHandle(h) ? FS_OK : FS_FAILED;
}

int tempcreate(Folder *folder, const FileMeta *, char *name, FileHandle *file)
{
    for (int tries = 0; tries < 100; tries++) {
        tempname(name);
        char path[PATHROOM];
        if (!pathin(folder, name, path))
            return FS_NAMETOOLONG;
        // CREATE_NEW fails on any entry at the name, a link included. Hidden,
        // so that no listing takes it; FILE_SHARE_DELETE, so that a stop
        // request can remove it while it is being written.
        HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            *file = FileHandle{};
            file->os = reinterpret_cast<std::intptr_t>(h);
            return FS_OK;
        }
        int r = failure(GetLastError());
        if (r != FS_EXISTS)
            return r;
    }
    return FS_FAILED;
}

int filewrite(FileHandle *file, const char *buf, std::size_t n)
{
    const std::size_t total = n;
    while (n > 0) {
        DWORD part = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
        DWORD done = 0;
        if (!WriteFile(handleof(file), buf, part, &done, nullptr))
            return FS_FAILED;
        if (done == 0) {
            SetLastError(ERROR_DISK_FULL);
            return FS_FAILED;
        }
        buf += done;
        n -= done;
    }
    file->written += total;
    return FS_OK;
}

int metaset(Folder *, FileHandle *file, const FileMeta *meta)
{
    // The attributes of the file it replaces (a plain file: archive, normal,
    // not-indexed); the temporary file's hidden mark goes. Times of 0 stay.
    FILE_BASIC_INFO info = {};
    DWORD keep = meta->attrs & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    info.FileAttributes = keep != 0 ? keep : FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(handleof(file), FileBasicInfo, &info, sizeof info)
               ? FS_OK
               : FS_FAILED;
}

int attrscopy(Folder *, FileHandle *, FileHandle *)
{
    return FS_OK;   // the replace keeps the access control list and streams
}

FILETIME filetime(std::int64_t t)
{
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(t));
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(t) >> 32);
    return ft;
}

int timesset(FileHandle *file, const FileMeta *meta)
{
    FILETIME a = filetime(meta->atime[0]), m = filetime(meta->mtime[0]);
    return SetFileTime(handleof(file), nullptr, &a, &m) ? FS_OK : FS_FAILED;
}

int fileidof(FileHandle *file, FileId *id)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handleof(file), &info))
        return FS_FAILED;
    *id = idof(info);
    return FS_OK;
}

void pausems(int ms)
{
    Sleep(static_cast<DWORD>(ms));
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
    .replacefile = replacewith,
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
    .wholepaths = true,
    .replacegap = true,
};

int fslasterror()
{
    return static_cast<int>(GetLastError());
}

void fssetlasterror(int code)
{
    SetLastError(static_cast<DWORD>(code));
}

void fsreason(int code, char *text, std::size_t n)
{
    DWORD len = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, static_cast<DWORD>(code), 0, text,
                               static_cast<DWORD>(n), nullptr);
    while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == '\r' || text[len - 1] == ' '))
        len--;
    if (len == 0)
        snprintf(text, n, "system error %d", code);
    else
        text[len] = '\0';
}

int currentdir(char *buf, int size)
{
    if (size <= 0)
        return -1;
    DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(size), buf);
    if (n == 0 || n >= static_cast<DWORD>(size)) {
        buf[0] = '\0';
        return -1;
    }
    return 0;
}

int pathexists(const char *path)
{
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}
