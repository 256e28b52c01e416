// Fuzzes the block conversion engine against the line loop over the line
// reader: on every path this CPU runs (AVX2, SSE2, portable), with the input
// handed over in reads of random size, the output bytes, the line counts and
// the way the conversion ends must be the line loop's.
//
// Input:
//   byte 0    bits 0-3: capacity (0, 1, 2, 3, 4, 5, 7, 8, 15, 16, 31, 63, 64,
//                       65, 100, 1024; 0 only in strip mode, else 1)
//             bit 4:    strip mode
//             bit 5:    /TRIM
//             bits 6-7: reads of 1-16 bytes, 1-200, 1-70000, or as asked
//   byte 1    bits 0-6: tab width, value % 24 - 3, so -3 to 20
//             bit 7:    long repeats (below)
//   bytes 2-3 seed of the read sizes; bits 0-1 of byte 3 also: the sink
//             lends the blocks from a ring of that many and writes them late
//             (see Ends), 0: the engine's own block
//   then the content, where
//     0xF0-0xFF stand for the bytes that matter, tab, CR, LF, NUL, 0xFF and
//               0x1A among them (see SPECIAL);
//     0xEF v h l repeats v (read the same way) l + 1 times; with long
//               repeats 4 * (h * 256 + l) + 1 times, so that lines long
//               enough for the discard limit can be made (they are slow to
//               check, so most inputs go without them);
//     any other byte stands for itself.
//
// The line reader ends the process at the discard limit, so in strip mode an
// input with 200000 bytes or more between two LF or 0xFF bytes has its line
// loop run in a child process, which compares what it wrote and counted by the
// time it ended with what the engine gave.
#include "incw/blockconv.h"
#include "incw/fgetstrw.h"
#include "incw/lineloop.h"
#include "incw/strhelp.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const int CAPS[] = {0, 1, 2, 3, 4, 5, 7, 8, 15, 16, 31, 63, 64, 65, 100, 1024};
const size_t READMAX[] = {16, 200, 70000, 0};
const unsigned char SPECIAL[16] = {'\t', '\t', '\t', '\r', '\r', '\n', '\n', '\n',
                                   '\0', 0xFF, 0xFF, 0x1A, ' ', ' ', '\t', '\n'};
// Content with long repeats has room for a discarded rest at the limit and
// a little around it; it spans more than one of the engine's blocks.
constexpr size_t MAXLONG = 220000;
constexpr size_t MAXSHORT = 65536;

unsigned char decode(unsigned char b)
{
    return b >= 0xF0 ? SPECIAL[b - 0xF0] : b;
}

std::string content(const uint8_t *data, size_t size, bool longrepeats)
{
    const size_t most = longrepeats ? MAXLONG : MAXSHORT;
    std::string s;
    for (size_t i = 0; i < size && s.size() < most; i++) {
        if (data[i] == 0xEF && i + 3 < size) {
            size_t n = longrepeats ? 4 * (size_t{data[i + 2]} << 8 | data[i + 3]) + 1
                                   : size_t{data[i + 3]} + 1;
            s.append(std::min(n, most - s.size()), static_cast<char>(decode(data[i + 1])));
            i += 3;
        } else {
            s += static_cast<char>(decode(data[i]));
        }
    }
    return s;
}

struct Outcome {
    BlockEnd end = BlockEnd::Done;
    std::string out;
    int64_t lines = 0;
    int64_t nullines = 0;
    bool operator==(const Outcome &o) const
    {
        return end == o.end && out == o.out && lines == o.lines && nullines == o.nullines;
    }
};

[[noreturn]] void fail(const char *what)
{
    fprintf(stderr, "%s\n", what);
    abort();
}

// A block the sink lends: free, lent, or handed back to be written.
struct Block {
    std::unique_ptr<char[]> bytes;   // exactly the room asked for
    size_t size = 0;
    bool lent = false;
    bool handed = false;
};

// A write handed over, with a copy of its bytes as they were then.
struct Pending {
    Block *block;
    const char *buf;
    std::string copy;
};

// The engine's two ends: reads of random size, writes kept. With a ring, the
// sink lends the blocks and writes each as late as it can: only when it must
// lend the block again, or at finish; so a block that the engine changes
// after handing it over, or a write from a block not lent, shows.
struct Ends {
    const std::string *in;
    size_t pos = 0;
    uint32_t rng;
    size_t readmax;
    Outcome got;
    std::vector<Block> ring;
    std::vector<Pending> pending;   // oldest first
    int finishes = 0;
};

uint32_t nextrandom(uint32_t *state)
{
    *state ^= *state << 13;
    *state ^= *state >> 17;
    *state ^= *state << 5;
    return *state;
}

long readsome(void *ctx, char *buf, size_t n)
{
    auto *e = static_cast<Ends *>(ctx);
    size_t take = n;
    if (e->readmax != 0)
        take = std::min(take, nextrandom(&e->rng) % e->readmax + 1);
    take = std::min(take, e->in->size() - e->pos);
    memcpy(buf, e->in->data() + e->pos, take);
    e->pos += take;
    return static_cast<long>(take);
}

void take(Ends *e, const char *buf, size_t n)
{
    if (n < 2 || buf[n - 2] != '\r' || buf[n - 1] != '\n')
        fail("the engine wrote a block that does not end with a whole line");
    e->got.out.append(buf, n);
}

// Writes the oldest block handed over; its block is free again.
void writeoldest(Ends *e)
{
    Pending &w = e->pending.front();
    if (memcmp(w.buf, w.copy.data(), w.copy.size()) != 0)
        fail("the engine changed a block after handing it over");
    take(e, w.buf, w.copy.size());
    w.block->handed = false;
    e->pending.erase(e->pending.begin());
}

char *lend(void *ctx, size_t n)
{
    auto *e = static_cast<Ends *>(ctx);
    if (e->finishes != 0)
        fail("the engine asked for a block after finish");
    for (const Block &b : e->ring)
        if (b.lent)
            fail("the engine asked for a block while the one lent was not handed over");
    for (;;) {
        for (Block &b : e->ring) {
            if (b.handed)
                continue;
            if (b.size < n) {
                b.bytes.reset(new char[n]);
                b.size = n;
            }
            b.lent = true;
            return b.bytes.get();
        }
        writeoldest(e);
    }
}

int keep(void *ctx, const char *buf, size_t n)
{
    auto *e = static_cast<Ends *>(ctx);
    if (e->finishes != 0)
        fail("the engine wrote after finish");
    if (e->ring.empty()) {
        take(e, buf, n);
        return 0;
    }
    for (Block &b : e->ring) {
        if (b.lent && buf >= b.bytes.get() && buf + n <= b.bytes.get() + b.size) {
            b.lent = false;
            b.handed = true;
            e->pending.push_back(Pending{&b, buf, std::string(buf, n)});
            return 0;
        }
    }
    fail("the engine wrote bytes outside the block lent");
}

int finish(void *ctx)
{
    auto *e = static_cast<Ends *>(ctx);
    e->finishes++;
    while (!e->pending.empty())
        writeoldest(e);
    return 0;
}

// The line loop, each line added to *sink as it is written.
void lineloop(const std::string &in, const LineRules &rules, Outcome *sink)
{
    FILE *fp = in.empty() ? fopen("/dev/null", "rb")
                          : fmemopen(const_cast<char *>(in.data()), in.size(), "rb");
    if (fp == nullptr)
        fail("cannot open a stream over the content");
    lineloop(fp, rules, &sink->out, &sink->lines, &sink->nullines);
    fclose(fp);
}

// Whether some line could reach the discard limit: strip mode, and that many
// bytes in a row with no LF or 0xFF among them.
bool couldbefatal(const std::string &in, const LineRules &rules)
{
    if (!rules.strip)
        return false;
    size_t run = 0;
    for (unsigned char c : in) {
        run = c == '\n' || c == 0xFF ? 0 : run + 1;
        if (run >= static_cast<size_t>(DISCARD_LIMIT))
            return true;
    }
    return false;
}

// In the child: what the engine gave, and what the line loop has done so far.
const Outcome *childwant = nullptr;
Outcome childloop;

void childatexit()
{
    childloop.end = BlockEnd::Fatal;
    _exit(childloop == *childwant ? 0 : 1);
}

// The line loop in a child process that the discard limit may end.
void forkedoracle(const std::string &in, const LineRules &rules, const Outcome &want)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        fail("fork failed");
    if (pid == 0) {
        childwant = &want;
        atexit(childatexit);
        lineloop(in, rules, &childloop);
        _exit(childloop == want ? 0 : 1);
    }
    int status = 0;
    pid_t waited;
    do   // libFuzzer's timer signal may cut the wait short
        waited = waitpid(pid, &status, 0);
    while (waited < 0 && errno == EINTR);
    if (waited != pid)
        fail("cannot wait for the line loop's child");
    if (!WIFEXITED(status)) {
        fprintf(stderr, "signal %d\n", WIFSIGNALED(status) ? WTERMSIG(status) : -1);
        fail("the line loop's child did not end normally");
    }
    if (WEXITSTATUS(status) != 0)
        fail("the engine differs from the line loop (which ran in a child)");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    LineRules rules;
    rules.strip = (data[0] >> 4) & 1;
    rules.trim = (data[0] >> 5) & 1;
    rules.cap = CAPS[data[0] & 15];
    if (rules.cap == 0 && !rules.strip)
        rules.cap = 1;   // the line loop would never end
    rules.tabwidth = (data[1] & 0x7F) % 24 - 3;
    const size_t readmax = READMAX[data[0] >> 6];
    uint32_t rng = (uint32_t{data[2]} << 8 | data[3]) * 2654435761u + 1;
    const unsigned ring = data[3] & 3;
    const std::string in = content(data + 4, size - 4, (data[1] & 0x80) != 0);

    std::vector<Outcome> results;
    for (BlockPath path : {BlockPath::Avx2, BlockPath::Sse2, BlockPath::Scalar}) {
        if (!blockpathusable(path))
            continue;
        Ends ends{&in, 0, rng, readmax, {}, std::vector<Block>(ring), {}, 0};
        BlockIO io{readsome, keep, &ends};
        if (ring > 0) {
            io.finish = finish;
            io.block = lend;
        }
        BlockResult r = convertblocks(io, rules, path);
        if (ends.finishes != (ring > 0 ? 1 : 0))
            fail("the engine did not finish its writes once");
        rng = ends.rng;
        ends.got.end = r.end;
        ends.got.lines = r.lines;
        ends.got.nullines = r.nullines;
        if (r.end != BlockEnd::Done && r.end != BlockEnd::Fatal)
            fail("the engine failed without a read or write error");
        if (!results.empty() && !(ends.got == results[0]))
            fail("two paths of the engine differ");
        results.push_back(ends.got);
    }

    if (couldbefatal(in, rules)) {
        forkedoracle(in, rules, results[0]);
    } else {
        Outcome want;
        lineloop(in, rules, &want);
        if (!(results[0] == want))
            fail("the engine differs from the line loop");
    }
    return 0;
}
