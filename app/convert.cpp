// The conversion of one file: the file is renamed to its backup, and a new file
// under its own name is written from the backup, line by line, every line that
// is not empty ended by CR LF. Whatever fails after the rename is rolled back:
// the partial new file goes and the backup gets its own name again.
#include "app/convert.h"

#include "app/fileops.h"
#include "incw/fgetstrw.h"
#include "incw/pathpart.h"
#include "incw/strhelp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

static const char BAKEXT[] = ".bak";

// The input buffer and the block of converted lines: larger than the default
// stream buffers, for fewer system calls on big files. The input buffer is given
// to setvbuf, since glibc ignores the size when it has to allocate one itself.
constexpr size_t STREAMBUF = 128 * 1024;

// Names are compared without letter case: on a file system that ignores it,
// A.TXT and a.dat share one backup, and FOO.BAK is its own.
static std::string nocasekey(const char *name)
{
    std::string key = name;
    for (char &c : key)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return key;
}

// A file named like its own backup (NAME.bak, .bak, in any case): the delete
// of the old backup would remove the file itself.
static bool isownbackup(const char *name, const char *base)
{
    return nocasekey(name) == nocasekey(base) + BAKEXT;
}

// Undoes a conversion after the rename: the partial new file is removed and the
// backup takes the file's own name again.
static void rollback(const RunPaths &p)
{
    removefile(p.full);
    if (renamenoreplace(p.bak, p.full) != 0)
        printf("Error: Couldn't rename %s as %s\n", p.bak, p.full);
}

// The converted lines are gathered into one block and written a block at a
// time: an fwrite per line took over a quarter of the run on big files. Each
// line is read straight into the block, where it gets its CR LF, so it is never
// copied. The block is also written when the process ends in the line reader's
// fatal stop (through atexit, before the streams are flushed), so the new file
// still holds every line converted before the stop.
static struct {
    FILE *out = nullptr;   // the new file while its lines are copied, else null
    size_t used = 0;
    char buf[STREAMBUF];
} pending;

static bool flushpending()
{
    size_t n = pending.used;
    pending.used = 0;
    return n == 0 || fwrite(pending.buf, 1, n, pending.out) == n;
}

static void flushatexit()
{
    if (pending.out != nullptr)
        flushpending();
}

// Room for a whole line read into the block, with its CR LF (or its NUL).
static bool makeroom()
{
    return sizeof pending.buf - pending.used >= LINECAP + 2 || flushpending();
}

// Keeps the line just read at the block's end, unless it is empty.
static void writeline(char *line)
{
    size_t len = strlen(line);
    if (len == 0)
        return;
    line[len] = '\r';
    line[len + 1] = '\n';
    pending.used += len + 2;
}

// Copies the lines of in to out. Returns the line count, or -1 after a write
// error; a read error shows in ferror(in).
static long copylines(FILE *in, FILE *out, const RunSettings &rs)
{
    // Without the exit hook every line goes out at once.
    static const bool hooked = atexit(flushatexit) == 0;
    pending.out = out;
    pending.used = 0;
    long count = 0;
    while (!feof(in)) {
        if (!makeroom()) {
            count = -1;
            break;
        }
        char *line = pending.buf + pending.used;
        if (fgetstr(line, LINECAP, in, rs.tabwidth, rs.strip) == -1)
            break;
        if (rs.trim)
            trimchars(line, "\t ");
        writeline(line);
        count++;
        if (!hooked && !flushpending()) {
            count = -1;
            break;
        }
    }
    if (count >= 0 && !flushpending())
        count = -1;
    pending.out = nullptr;
    return count;
}

// Builds the backup path; false when it would not fit.
static bool makebakpath(RunPaths *p, const char *base)
{
    size_t dlen = strlen(p->dir);
    size_t blen = strlen(base);
    if (dlen + blen + strlen(BAKEXT) > static_cast<size_t>(PATHCAP))
        return false;
    memcpy(p->bak, p->dir, dlen);
    memcpy(p->bak + dlen, base, blen);
    memcpy(p->bak + dlen + blen, BAKEXT, sizeof BAKEXT);
    return true;
}

// Opens the two streams after the rename; on failure rolls back.
static bool openstreams(RunPaths *p, FILE **in, FILE **out)
{
    *out = fopen(p->full, "wb");
    if (*out == nullptr) {
        printf("Error: Can't open %s for output\n", p->full);
        rollback(*p);
        return false;
    }
    keepmode(p->bak, *out);
    *in = fopen(p->bak, "rb");
    if (*in == nullptr) {
        printf("Error: Can't open %s for input\n", p->bak);
        fclose(*out);
        rollback(*p);
        return false;
    }
    // The output needs no buffer of its own: copylines writes whole blocks.
    static char inbuf[STREAMBUF];
    setvbuf(*in, inbuf, _IOFBF, STREAMBUF);
    setvbuf(*out, nullptr, _IONBF, 0);
    return true;
}

Outcome convertfile(RunPaths *p, const char *name, const RunSettings &rs)
{
    size_t nlen = strlen(name);
    if (p->namepos + nlen > static_cast<size_t>(PATHCAP)) {
        printf("Error: Path too long, skipped: %s%s\n", p->dir, name);
        return Outcome::Skipped;
    }
    memcpy(p->full + p->namepos, name, nlen + 1);
    printf("Processing: %s\n", p->full);

    const char *base = basepart(name);
    if (!makebakpath(p, base)) {
        printf("Error: Backup path too long, skipped: %s\n", p->full);
        return Outcome::Skipped;
    }
    if (isownbackup(name, base)) {
        printf("Error: %s would be its own backup, skipped\n", p->full);
        return Outcome::Skipped;
    }
    if (p->backups.count(nocasekey(base)) != 0) {
        printf("Error: %s would replace the backup %s made in this run, skipped\n", p->full,
               p->bak);
        return Outcome::Skipped;
    }

    removefile(p->bak);
    if (renamenoreplace(p->full, p->bak) != 0) {
        printf("Error: Couldn't rename %s as %s\n", p->full, p->bak);
        return Outcome::Failed;
    }
    p->backups.insert(nocasekey(base));
    printf("Backed up:  %s\r\nAs:         %s\r\n", p->full, p->bak);

    FILE *in = nullptr;
    FILE *out = nullptr;
    if (!openstreams(p, &in, &out))
        return Outcome::Failed;
    long count = copylines(in, out, rs);
    bool readfailed = ferror(in) != 0;
    fclose(in);
    bool writefailed = fclose(out) != 0 || count < 0;
    if (readfailed || writefailed) {
        if (readfailed)
            printf("Error: Can't read %s\n", p->bak);
        else
            printf("Error: Can't write %s\n", p->full);
        rollback(*p);
        return Outcome::Failed;
    }

    if (count < 1)
        printf("Error: Nothing found in %s - ", p->full);
    printf("\n%li lines(s) processed\n", count);
    return Outcome::Done;
}
