// The matching-file listing: prepares the pattern, runs the directory
// enumeration, and keeps a copy of every entry the selector picks.
#include "incw/listfiles.h"

#include "incw/dirscan.h"
#include "incw/pathconv.h"
#include "incw/pathpart.h"
#include "incw/strhelp.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr std::uint32_t ATTR_PLAIN = 0x08;
constexpr std::uint32_t NOT_PLAIN = ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY;

}  // namespace

bool selectentry(std::uint32_t attrs, int selector)
{
    // 0x08 is the plain mark of the class; an entry that comes with it (the old
    // volume-label bit) is left out with every selector.
    if ((attrs & ATTR_PLAIN) != 0)
        return false;
    std::uint32_t cls = attrs;
    if ((cls & NOT_PLAIN) == 0)
        cls |= ATTR_PLAIN;
    std::uint32_t sel = static_cast<std::uint32_t>(selector);
    if ((sel & ATTR_DIRECTORY) != 0)
        return (cls & ATTR_DIRECTORY) != 0;
    return (cls & ATTR_DIRECTORY) == 0 && (cls & sel) != 0;
}

FileList newfilelist(int capacity)
{
    size_t slots = capacity > 0 ? static_cast<size_t>(capacity) : 1;
    return static_cast<FileList>(calloc(slots, sizeof(char *)));
}

int collectnames(DirScan *scan, DirEntry *entry, FileList list, int capacity, int selector)
{
    int count = 0;
    do {
        if (strcmp(entry->name, ".") == 0 || strcmp(entry->name, "..") == 0)
            continue;
        if (!selectentry(entry->attrs, selector))
            continue;
        if (count == capacity)
            break;   // one selected entry too many: the list is full
        if (newstr(&list[count], entry->name) == nullptr) {
            count = -1;
            break;
        }
        count++;
    } while (scannext(scan, entry));
    scanclose(scan);
    return count;
}

int listfiles(const char *pattern, FileList *list, int capacity, int selector)
{
    // A capacity of 0 or less lists nothing; the caller still gets a real
    // (one-slot, empty) array, and no search is made.
    *list = newfilelist(capacity);
    if (*list == nullptr)
        return -1;
    if (capacity <= 0)
        return 0;

    // A pattern longer than a path may be is refused rather than cut: a cut
    // pattern would search somewhere else. So is one that the completion below
    // makes too long. Either way the result is 0, as for no match. The copy has
    // room for the completion's 4 characters beyond the limit, so that it can
    // be made first and measured after. A null pattern reads as the empty one.
    char copy[PATHROOM + 4] = "";
    if (pathunits(pattern) > static_cast<size_t>(PATHCAP))
        return 0;
    if (pattern != nullptr)
        strcpy(copy, pattern);
    replacechar(copy, OTHERSEP, PATHSEP);
    if (namepart(copy)[0] == '\0') {
        addslash(copy, PATHSEP);
        strcat(copy, "*.*");
        if (pathunits(copy) > static_cast<size_t>(PATHCAP))
            return 0;
    }

    DirEntry entry;
    DirScan *scan = scanfirst(copy, &entry);
    if (scan == nullptr)
        return 0;
    return collectnames(scan, &entry, *list, capacity, selector);
}
