// The test kit every test program shares: temporary folders and byte files
// that are always removed, the entries whose making differs between
// platforms, listings read back, paths padded to a length, and the check of a
// fatal stop's exit.
#pragma once

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

// A fresh directory under the system's temporary folder, removed with all it
// holds when the object goes, read-only entries included.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &path() const { return path_; }
    // The path of name inside the directory, as text.
    std::string at(const std::string &name) const { return (path_ / name).string(); }

    // Creates an empty file, or a directory; false on failure.
    bool file(const std::string &name) const;
    bool dir(const std::string &name) const;
    // Creates an empty file and clears its write permission.
    bool readonlyfile(const std::string &name) const;

    // Writes bytes to the file name (made or emptied); reads a file whole.
    bool write(const std::string &name, const std::string &bytes) const;
    std::string read(const std::string &name) const;

    // The names of the directory's entries.
    std::set<std::string> names() const;

private:
    std::filesystem::path path_;
};

// Creates an empty file that the platform reports hidden. The name must begin
// with '.', which is what makes a file hidden on POSIX; on Windows the file
// also gets the hidden attribute. False when the platform did not keep it.
bool makehidden(const std::string &path);

// Creates an entry that the platform reports as a system entry: a FIFO on
// POSIX, an empty file with the system attribute on Windows. False when it
// cannot be made or the platform did not keep the attribute.
bool makesystem(const std::string &path);

using Names = std::set<std::string>;

// A real FILE stream, opened "rb" on a temporary file holding exact bytes,
// removed when the object goes. Names carry a random tag of the process as
// well as a serial number: the test runner runs several test programs at once.
class ByteFile {
public:
    explicit ByteFile(const std::string &bytes);
    ~ByteFile();
    ByteFile(const ByteFile &) = delete;
    ByteFile &operator=(const ByteFile &) = delete;

    FILE *fp() const { return fp_; }
    std::string path() const { return path_.string(); }

    // For a death test: the child closes and removes the file when it ends.
    // (On Windows the child is a new run of the test program, which makes a
    // file of its own that no destructor would remove.)
    void removeatexit() const;

private:
    std::filesystem::path path_;
    FILE *fp_ = nullptr;
};

// Whether a death test's child ended with the status of a fatal stop, as the
// platform reports it (all of it, or its low 8 bits).
bool exitedFatally(int status);

// Bytes as text for a failure message: printable ASCII as it is, any other
// byte as <XX> in hex.
std::string printable(const std::string &bytes);

// dir padded to exactly len characters with separator-dot steps (a doubled
// separator first when the count is odd), in the platform's separator; it still
// names dir.
std::string padded(const std::string &dir, size_t len);

// The result of one listing: its count, and the names as a set (the order is
// the enumeration's).
struct Listing {
    int count = 0;
    Names names;
    bool allocated = false;
};

// Lists pattern and frees the list; checks (as test failures) that the slots
// up to the count hold names and every slot past it is null.
Listing list(const std::string &pattern, int capacity, int selector);
