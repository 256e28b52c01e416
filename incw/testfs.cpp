// The portable part of the listing's test helpers: the temporary directory,
// and a listing read back as a set of names.
#include "incw/testfs.h"

#include "incw/listfiles.h"
#include "incw/pathconv.h"
#include "incw/strhelp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

TempDir::TempDir()
{
    std::random_device rd;
    fs::path base = fs::temp_directory_path();
    // Up to 100 random names are tried. create_directory returns false for a name that exists, so
    // a clash just draws again, and only after 100 failures does the constructor throw.
    for (int tries = 0; tries < 100; tries++) {
        fs::path p = base / ("corvalen_list_" + std::to_string(rd()));
        std::error_code ec;
        if (fs::create_directory(p, ec)) {
            path_ = p;
            return;
        }
    }
    throw fs::filesystem_error("cannot create a temporary directory", base,
                               std::make_error_code(std::errc::file_exists));
}

TempDir::~TempDir()
{
    // Give back the write permission that tests took away: a read-only file
    // cannot be deleted on Windows, nor the entries of a read-only directory
    // on POSIX.
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    // Every error goes to an error_code, so the destructor never throws. An iteration error ends
    // the walk, and remove_all still runs.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code ignored;
        // Links are skipped, since permissions follows them by default and would change their
        // targets.
        if (!it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ec);
}

bool TempDir::file(const std::string &name) const
{
    FILE *f = fopen(at(name).c_str(), "wb");
    // The file is created or truncated to empty, and true comes back only when both the open and
    // the close succeed.
    return f != nullptr && fclose(f) == 0;
}

bool TempDir::dir(const std::string &name) const
{
    std::error_code ec;
    return fs::create_directory(path_ / name, ec);
}

bool TempDir::readonlyfile(const std::string &name) const
{
    std::error_code ec;
    if (!file(name))
        return false;
    // Removes the write bit for owner, group and others. The destructor gives back owner_write
    // before deleting.
    fs::permissions(path_ / name, fs::perms::owner_write | fs::perms::group_write |
                                      fs::perms::others_write,
                    fs::perm_options::remove, ec);
    return !ec;
}

bool TempDir::write(const std::string &name, const std::string &bytes) const
{
    std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    // fail() is read after close, so an error while flushing on close also counts.
    return !out.fail();
}

std::string TempDir::read(const std::string &name) const
{
    std::ifstream in(path_ / name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::set<std::string> TempDir::names() const
{
    std::set<std::string> n;
    // Only the directory's own entries are listed, as bare file names in sorted order.
    for (const auto &e : fs::directory_iterator(path_))
        n.insert(e.path().filename().string());
    return n;
}

ByteFile::ByteFile(const std::string &bytes)
{
    // tag is drawn once per process and serial counts up, so each ByteFile of a run gets a
    // distinct path.
    static const std::string tag = std::to_string(std::random_device{}());
    static int serial = 0;
    path_ = fs::temp_directory_path() /
            ("corvalen_bytes_" + tag + "_" + std::to_string(serial++) + ".bin");
    FILE *w = fopen(path_.string().c_str(), "wb");
    // Failures are reported to the test, not thrown, so fp_ can be null afterwards.
    if (w == nullptr || fwrite(bytes.data(), 1, bytes.size(), w) != bytes.size() ||
        fclose(w) != 0)
        ADD_FAILURE() << "cannot write " << path_;
    fp_ = fopen(path_.string().c_str(), "rb");
    if (fp_ == nullptr)
        ADD_FAILURE() << "cannot open " << path_;
}

ByteFile::~ByteFile()
{
    if (fp_ != nullptr)
        fclose(fp_);
    std::error_code ec;
    fs::remove(path_, ec);
}

namespace {

FILE *endingfile = nullptr;
std::string endingpath;

void removeendingfile()
{
    fclose(endingfile);
    remove(endingpath.c_str());
}

}  // namespace

void ByteFile::removeatexit() const
{
    // A later call replaces the file held here. atexit registers removeendingfile once for each
    // call.
    endingfile = fp_;
    endingpath = path();
    atexit(removeendingfile);
}

bool exitedFatally(int status)
{
    // The status is accepted as -2 or as its low byte, 254, since a POSIX exit status keeps only
    // eight bits.
    return testing::ExitedWithCode(FATAL_STATUS)(status) ||
           testing::ExitedWithCode(FATAL_STATUS & 0xFF)(status);
}

std::string printable(const std::string &bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        // Bytes 32 to 126 stay as they are, and others become two hex digits in angle brackets, so
        // a tab reads "<09>".
        if (c >= 32 && c < 127) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "<%02X>", c);
            out += hex;
        }
    }
    return out;
}

std::string padded(const std::string &dir, size_t len)
{
    std::string s = dir;
    // Pads to exactly len with separator and dot pairs, adding one lone separator first when the
    // gap is odd. With '/', "a" padded to 4 has a gap of 3, giving "a/" and then "a//.". When len
    // is not larger than dir, dir comes back unchanged.
    if (len > s.size() && (len - s.size()) % 2 != 0)
        s += PATHSEP;
    while (s.size() < len) {
        s += PATHSEP;
        s += '.';
    }
    return s;
}

Listing list(const std::string &pattern, int capacity, int selector)
{
    Listing r;
    FileList files = nullptr;
    r.count = listfiles(pattern.c_str(), &files, capacity, selector);
    r.allocated = files != nullptr;
    if (files == nullptr)
        return r;
    // Every one of the capacity slots is checked: those below the count must be filled and those
    // after it null. Each slot and then the array are freed.
    for (int i = 0; i < capacity; i++) {
        if (i < r.count) {
            EXPECT_NE(files[i], nullptr) << "slot " << i;
            if (files[i] != nullptr)
                r.names.insert(files[i]);
        } else {
            EXPECT_EQ(files[i], nullptr) << "slot " << i << " past the count";
        }
        free(files[i]);
    }
    free(files);
    return r;
}
