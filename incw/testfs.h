// Test helpers for the listing: a temporary directory that is always removed,
// and the entries whose making differs between platforms.
#pragma once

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
