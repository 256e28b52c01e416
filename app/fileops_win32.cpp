// File operations on Windows: the folder is its path, and each call names a
// file by the folder's path and the bare name.
#include "app/fileops.h"

#include "incw/pathconv.h"

#include <windows.h>

#include <cstring>
#include <new>

struct Folder {
    char dir[PATHCAP + 1];   // with its trailing separator, or empty
};

namespace {

HANDLE handleof(FileHandle file)
{
    return reinterpret_cast<HANDLE>(file);
}

// The folder's path followed by name; false when it would not fit.
bool pathin(const Folder *folder, const char *name, char *path)
{
    size_t d = strlen(folder->dir);
    size_t n = strlen(name);
    if (d + n > static_cast<size_t>(PATHCAP))
        return false;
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
    Folder *f = new (std::nothrow) Folder;
    if (f == nullptr || strlen(dir) > static_cast<size_t>(PATHCAP)) {
        delete f;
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

int folderid(Folder *, std::uint64_t *)
{
    return FS_FAILED;   // no handle is held on the folder
}

int fileremove(Folder *folder, const char *name)
{
    char path[PATHCAP + 1];
    if (!pathin(folder, name, path))
        return FS_NAMETOOLONG;
    return DeleteFileA(path) ? FS_OK : FS_FAILED;   // never removes a directory
}

int linkmake(Folder *folder, const char *name, const char *linkname)
{
    char from[PATHCAP + 1], to[PATHCAP + 1];
    if (!pathin(folder, name, from) || !pathin(folder, linkname, to))
        return FS_NAMETOOLONG;
    if (CreateHardLinkA(to, from, nullptr))
        return FS_OK;
    DWORD err = GetLastError();
    switch (err) {
    case ERROR_NOT_SUPPORTED:        // FAT and many network shares
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SAME_DEVICE:
    case ERROR_ACCESS_DENIED:
    case ERROR_TOO_MANY_LINKS:
        return FS_NOLINK;
    default:
        return failure(err);
    }
}

int renamekeep(Folder *folder, const char *from, const char *to)
{
    char a[PATHCAP + 1], b[PATHCAP + 1];
    if (!pathin(folder, from, a) || !pathin(folder, to, b))
        return FS_NAMETOOLONG;
    return MoveFileExA(a, b, 0) ? FS_OK : failure(GetLastError());   // never replaces
}

// The volume and file number of the entry at path, links not followed.
bool fileid(const char *path, BY_HANDLE_FILE_INFORMATION *info)
{
    HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    bool ok = GetFileInformationByHandle(h, info) != 0;
    CloseHandle(h);
    return ok;
}

int entrysame(Folder *folder, const char *a, const char *b)
{
    char pa[PATHCAP + 1], pb[PATHCAP + 1];
    BY_HANDLE_FILE_INFORMATION ia, ib;
    if (!pathin(folder, a, pa) || !pathin(folder, b, pb) || !fileid(pa, &ia) || !fileid(pb, &ib))
        return 0;
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

int inputopen(Folder *folder, const char *name, FileHandle *file, FileMeta *meta)
{
    char path[PATHCAP + 1];
    if (!pathin(folder, name, path))
        return FS_NAMETOOLONG;
    // Others may go on reading and writing, as with the C library's fopen;
    // FILE_SHARE_DELETE lets the backup, a second name of this file, be
    // removed again while it is open.
    HANDLE h = CreateFileA(path, GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return FS_FAILED;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(h);
        return FS_NOTFILE;
    }
    *meta = FileMeta{};
    meta->size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    meta->attrs = info.dwFileAttributes;
    *file = reinterpret_cast<FileHandle>(h);
    return FS_OK;
}

long fileread(FileHandle file, char *buf, std::size_t n)
{
    DWORD got = 0;
    DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
    if (!ReadFile(handleof(file), buf, want, &got, nullptr))
        return -1;
    return static_cast<long>(got);
}

int tempcreate(Folder *folder, const FileMeta *, char *name, FileHandle *file)
{
    for (int tries = 0; tries < 100; tries++) {
        tempname(name);
        char path[PATHCAP + 1];
        if (!pathin(folder, name, path))
            return FS_NAMETOOLONG;
        // CREATE_NEW fails on any entry at the name, a link included. Hidden,
        // so that no listing takes it; FILE_SHARE_DELETE, so that a stop
        // request can remove it while it is being written.
        HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            *file = reinterpret_cast<FileHandle>(h);
            return FS_OK;
        }
        int r = failure(GetLastError());
        if (r != FS_EXISTS)
            return r;
    }
    return FS_FAILED;
}

int filewrite(FileHandle file, const char *buf, std::size_t n)
{
    while (n > 0) {
        DWORD part = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
        DWORD done = 0;
        if (!WriteFile(handleof(file), buf, part, &done, nullptr) || done == 0)
            return FS_FAILED;
        buf += done;
        n -= done;
    }
    return FS_OK;
}

int metaset(Folder *, FileHandle file, const FileMeta *meta)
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

int fileclose(FileHandle file)
{
    return CloseHandle(handleof(file)) ? FS_OK : FS_FAILED;
}

int filereplace(Folder *folder, const char *from, const char *to)
{
    char a[PATHCAP + 1], b[PATHCAP + 1];
    if (!pathin(folder, from, a) || !pathin(folder, to, b))
        return FS_NAMETOOLONG;
    return MoveFileExA(a, b, MOVEFILE_REPLACE_EXISTING) ? FS_OK : FS_FAILED;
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
