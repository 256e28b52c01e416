#include "incw/blockconv.h"

#include "incw/fgetstrw.h"
#include "incw/lineloop.h"
#include "incw/strhelp.h"
#include "incw/testfs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Short text lines, tabs and CRs among them, at least size bytes.
std::string textlines(size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < size) {
        s += std::string(rng() % 3, '\t') + std::string(rng() % 90, 'w');
        s += rng() % 2 ? "\r\n" : "\n";
    }
    return s;
}

struct Converted {
    std::string out;
    std::int64_t lines = 0;
    std::int64_t nullines = 0;
};

// The line loop over the line reader: what the engine must equal. Each line
// is added to *sink as it is written, so that a child process that the line
// reader ends at the discard limit leaves there what it had written.
//
// The input is a ByteFile, never tmpfile(): Wine's tmpfile() takes a name
// from GetTempFileName, deletes that file and creates the name again, and
// two test programs running at once can be handed the same file that way
// (the other one's bytes read, or the open refused).
void lineloop(const ByteFile &in, const LineRules &rules, Converted *sink)
{
    ASSERT_NE(in.fp(), nullptr);
    lineloop(in.fp(), rules, &sink->out, &sink->lines, &sink->nullines);
}

Converted lineloop(const std::string &input, const LineRules &rules)
{
    ByteFile in(input);
    Converted c;
    lineloop(in, rules, &c);
    return c;
}

// How the input is handed to the engine: reads of the sizes listed (the last
// one repeats; none listed: as much as asked), or of random sizes.
struct Plan {
    std::vector<size_t> sizes;
    std::mt19937 *rng = nullptr;   // when set: sizes 1 .. randmax
    size_t randmax = 0;
    long failat = -1;   // a read that starts at this offset fails
    int writefails = -1;   // the write of this number (from 0) fails
    // Above 0: the sink lends the engine's blocks from a ring of this many,
    // and writes each as late as it can: only when it must lend the block
    // again, or at finish. A block the engine changed after handing it over
    // then shows (see Ends). 0: the engine's own block, each write done at
    // once.
    int ring = 0;
    int blockfails = -1;   // with a ring: the block asked for this time (from 0) is not lent
};

// The ring sizes that tests run through: none, one block (each write is done
// when the engine asks for the next block, which is the same one), several.
const int RINGS[] = {0, 1, 3};

// Both ends of a conversion, with what passed through them and every fault
// of the engine's dealings with them.
class Ends {
public:
    Ends(const std::string &data, const Plan &plan)
        : data_(data), plan_(plan), ring_(static_cast<size_t>(plan.ring))
    {
    }

    BlockIO io()
    {
        BlockIO io{readsome, keep, this};
        if (plan_.ring > 0) {
            io.finish = finish;
            io.block = lend;
        }
        return io;
    }

    std::string out;
    std::vector<std::string> writes;   // every write's bytes, the failed one too
    std::vector<std::string> faults;   // what the engine did wrong
    bool readafterend = false;
    bool writeafterfailure = false;   // a write handed over after one failed
    int finishes = 0;

private:
    static long readsome(void *ctx, char *buf, size_t n)
    {
        auto *e = static_cast<Ends *>(ctx);
        if (e->ended_)
            e->readafterend = true;
        if (e->plan_.failat >= 0 && e->pos_ == static_cast<size_t>(e->plan_.failat))
            return -1;
        size_t take = n;
        const Plan &p = e->plan_;
        if (p.rng != nullptr)
            take = (*p.rng)() % p.randmax + 1;
        else if (!p.sizes.empty())
            take = p.sizes[std::min(e->reads_, p.sizes.size() - 1)];
        e->reads_++;
        take = std::min({take, n, e->data_.size() - e->pos_});
        if (p.failat >= 0 && e->pos_ < static_cast<size_t>(p.failat))
            take = std::min(take, static_cast<size_t>(p.failat) - e->pos_);
        e->data_.copy(buf, take, e->pos_);
        e->pos_ += take;
        e->ended_ = take == 0;
        return static_cast<long>(take);
    }

    // The write itself; nothing more is written after a failed one.
    void write(const char *buf, size_t n)
    {
        if (failed_)
            return;
        writes.emplace_back(buf, n);
        if (static_cast<int>(writes.size()) - 1 == plan_.writefails)
            failed_ = true;
        else
            out.append(buf, n);
    }

    // A block of the ring: free, lent to the engine, or handed back to be
    // written.
    enum class Use { Free, Lent, Handed };
    struct Block {
        std::unique_ptr<char[]> bytes;   // exactly the room asked for, which
        size_t size = 0;                 // the sanitizers then guard
        Use use = Use::Free;
    };
    // A write handed over, with a copy of its bytes as they were then.
    struct Pending {
        Block *block;
        const char *buf;
        std::string copy;
    };

    // Writes the oldest block handed over, as it was handed over; its block
    // is free again.
    void writeoldest()
    {
        Pending &w = pending_.front();
        if (std::string(w.buf, w.copy.size()) != w.copy)
            faults.push_back("a block changed after it was handed over");
        write(w.buf, w.copy.size());
        w.block->use = Use::Free;
        pending_.erase(pending_.begin());
    }

    static char *lend(void *ctx, size_t n)
    {
        auto *e = static_cast<Ends *>(ctx);
        if (e->finishes > 0)
            e->faults.push_back("a block asked for after finish");
        for (const Block &b : e->ring_)
            if (b.use == Use::Lent)
                e->faults.push_back("a block asked for while the one lent was not handed over");
        if (e->asked_++ == e->plan_.blockfails)
            return nullptr;
        for (;;) {
            for (Block &b : e->ring_) {
                if (b.use != Use::Free)
                    continue;
                if (b.size < n) {
                    b.bytes.reset(new char[n]);
                    b.size = n;
                }
                b.use = Use::Lent;
                return b.bytes.get();
            }
            e->writeoldest();
        }
    }

    static int keep(void *ctx, const char *buf, size_t n)
    {
        auto *e = static_cast<Ends *>(ctx);
        if (e->told_)
            e->writeafterfailure = true;
        if (e->finishes > 0)
            e->faults.push_back("a write after finish");
        if (e->plan_.ring == 0) {
            e->write(buf, n);
        } else {
            Block *lent = nullptr;
            for (Block &b : e->ring_)
                if (b.use == Use::Lent && buf >= b.bytes.get() && buf + n <= b.bytes.get() + b.size)
                    lent = &b;
            if (lent == nullptr) {
                e->faults.push_back("a write of bytes outside the block lent");
                return -1;
            }
            lent->use = Use::Handed;
            e->pending_.push_back(Pending{lent, buf, std::string(buf, n)});
        }
        e->told_ = e->failed_;
        return e->failed_ ? -1 : 0;
    }

    static int finish(void *ctx)
    {
        auto *e = static_cast<Ends *>(ctx);
        e->finishes++;
        while (!e->pending_.empty())
            e->writeoldest();
        return e->failed_ ? -1 : 0;
    }

    const std::string &data_;
    const Plan plan_;
    size_t pos_ = 0;
    size_t reads_ = 0;
    bool ended_ = false;
    bool failed_ = false;
    bool told_ = false;   // the engine has been told of the failure
    std::vector<Block> ring_;
    std::vector<Pending> pending_;   // oldest first
    int asked_ = 0;                  // blocks asked for
};

const char *pathname(BlockPath p)
{
    switch (p) {
    case BlockPath::Scalar:
        return "scalar";
    case BlockPath::Sse2:
        return "SSE2";
    case BlockPath::Avx2:
        return "AVX2";
    }
    return "?";
}

// The path, and the ring of blocks whose writes finish late, for a test's
// trace.
std::string pathname(BlockPath p, int ring)
{
    return std::string(pathname(p)) +
           (ring > 0 ? ", late writes from a ring of " + std::to_string(ring) : "");
}

// Every path that this build can run on this CPU.
std::vector<BlockPath> paths()
{
    std::vector<BlockPath> v;
    for (BlockPath p : {BlockPath::Scalar, BlockPath::Sse2, BlockPath::Avx2})
        if (blockpathusable(p))
            v.push_back(p);
    return v;
}

LineRules rulesof(int cap, int tabwidth, int strip, int trim = 0)
{
    LineRules r;
    r.cap = cap;
    r.tabwidth = tabwidth;
    r.strip = strip;
    r.trim = trim;
    return r;
}

// The engine kept to the sink's rules.
void checkfaults(const Ends &ends)
{
    EXPECT_TRUE(ends.faults.empty())
        << ends.faults.size() << " faults, the first: " << ends.faults.front();
}

// Every write holds complete lines, nothing follows a failed one, and late
// writes are finished once, at the end.
void checkwrites(const Ends &ends, const Plan &plan)
{
    EXPECT_EQ(ends.finishes, plan.ring > 0 ? 1 : 0);
    checkfaults(ends);
    EXPECT_FALSE(ends.writeafterfailure);
    EXPECT_FALSE(ends.readafterend) << "read again after the end of the input";
    for (const std::string &w : ends.writes) {
        EXPECT_FALSE(w.empty()) << "an empty write";
        EXPECT_TRUE(w.size() >= 2 && w.compare(w.size() - 2, 2, "\r\n") == 0)
            << "a write that ends inside a line";
    }
}

TEST(BlockConv, PathsIncludeThePortableOneAndTheBestIsUsable)
{
    EXPECT_TRUE(blockpathusable(BlockPath::Scalar));
    EXPECT_TRUE(blockpathusable(blockpathbest()));
    for (BlockPath p : paths())
        EXPECT_GE(static_cast<int>(blockpathbest()), static_cast<int>(p));
}

const std::string FF = "\xFF";
const std::string LONGZ = std::string(150000, 'z');

// Inputs that reach the block edges, the capacity and the discard limit
// from every side, each with the read sizes that put an edge where it matters.
// want, when given, is the output spelled out.
struct Case {
    const char *name;
    std::string input;
    LineRules rules;
    Plan plan;
    const char *want = nullptr;
};

const std::vector<Case> &edgecases()
{
    static const std::vector<Case> cases = {
        {"tabs, CRs, empty lines, a last line without LF", "a\tb\r\n\r\n\n\tx \r\ny",
         rulesof(1024, 2, 1), {}, "a  b\r\n  x \r\ny\r\n"},
        {"tab width 0 keeps tabs", "a\tb\n", rulesof(1024, 0, 1), {}, "a\tb\r\n"},
        {"negative tab width keeps tabs", "a\tb\n", rulesof(1024, -3, 1), {}, "a\tb\r\n"},
        {"tab width 20 well past 16", "\t\tx\n", rulesof(1024, 20, 1), {}, nullptr},
        {"tab width 40 past the 32-space store", "\tx\t\n", rulesof(1024, 40, 1), {}, nullptr},
        {"tab width far past the capacity", "ab\tcd\n\tx\n", rulesof(1024, INT_MAX, 0), {},
         nullptr},
        {"lone CRs everywhere", "\ra\rb\r\r\r\nc\r", rulesof(1024, 2, 1), {}, "ab\r\nc\r\n"},
        {"only CRs: no line", "\r\r\r\r", rulesof(1024, 2, 1), {}, ""},
        {"only LFs: counted, not written", "\n\n\n", rulesof(1024, 2, 1), {}, ""},
        {"empty input", "", rulesof(1024, 2, 1), {}, ""},
        {"CR at the last byte of a block", "abc\r\ndef\r\nghi\r", rulesof(1024, 2, 1), {{4, 6}},
         "abc\r\ndef\r\nghi\r\n"},
        {"CR alone in a block", "ab\r\ncd\n", rulesof(1024, 2, 1), {{2, 1, 1}}, nullptr},
        {"one byte per read", "x\ty\r\n\0z\n\r\rab\xff\x1a\n"s, rulesof(3, 2, 1), {{1}}, nullptr},
        {"one byte per read, wrap", "x\ty\r\n\0z\n\r\rab\xff\x1a\n"s, rulesof(3, 2, 0), {{1}},
         nullptr},
        {"NUL cuts the written line", "a\0b\n\0lead\nx\0\0y\n"s, rulesof(1024, 2, 1), {},
         "a\r\nx\r\n"},
        {"NUL counts toward the capacity", "ab\0cdef\n"s, rulesof(4, 2, 0), {}, "ab\r\ndef\r\n"},
        {"NUL as the byte that fills the line", "abc\0def\n"s, rulesof(4, 2, 1), {}, "abc\r\n"},
        {"0x1A and 0xFF are stored", "a\x1a" + FF + "b\n", rulesof(1024, 2, 1), {},
         nullptr},
        {"line of exactly cap bytes, strip", "abcd\nxy\n", rulesof(4, 2, 1), {},
         "abcd\r\nxy\r\n"},
        {"line of exactly cap bytes, wrap", "abcd\nxy\n", rulesof(4, 2, 0), {},
         "abcd\r\nxy\r\n"},
        {"line of exactly cap bytes at the end, strip", "abcd", rulesof(4, 2, 1), {}, "abcd\r\n"},
        {"line of exactly cap bytes at the end, wrap", "abcd", rulesof(4, 2, 0), {}, "abcd\r\n"},
        {"1024-byte line, wrap: the empty rest counts", std::string(1024, 'y') + "\n",
         rulesof(1024, 2, 0), {}, nullptr},
        {"3000-byte line, wrap", std::string(3000, 'x') + "\n", rulesof(1024, 2, 0), {{1000}},
         nullptr},
        {"3000-byte line, strip", std::string(3000, 'x') + "\nnext\n", rulesof(1024, 2, 1),
         {{1000}}, nullptr},
        {"capacity 1", "ab\tc\r\n\nd", rulesof(1, 2, 0), {}, nullptr},
        {"capacity 1, strip", "ab\tc\r\n\nd", rulesof(1, 2, 1), {}, nullptr},
        {"tab whose spaces cross cap, strip", "ab\tcd\nxy\n", rulesof(4, 4, 1), {},
         "ab  \r\nxy\r\n"},
        {"tab whose spaces cross cap, wrap", "ab\tcd\nxy\n", rulesof(4, 4, 0), {},
         "ab  \r\ncd\r\nxy\r\n"},
        {"tab that fills cap exactly, then LF", "ab\t\n", rulesof(4, 2, 0), {}, "ab  \r\n"},
        {"tab crossing cap at a block's end", "abc\tdef\n", rulesof(4, 3, 0), {{4}}, nullptr},
        {"tabs crossing 1024 with width 20", std::string(1010, 'q') + "\t\t\tend\n",
         rulesof(1024, 20, 0), {{1011}}, nullptr},
        // A window that starts with room for 127 bytes and holds 64 tabs.
        {"a window of tabs crossing cap, strip",
         "\t" + std::string(895, 'x') + std::string(64, '\t') + "y\nz\n", rulesof(1024, 2, 1), {},
         nullptr},
        {"a window of tabs crossing cap, wrap",
         "\t" + std::string(895, 'x') + std::string(64, '\t') + "y\nz\n", rulesof(1024, 2, 0), {},
         nullptr},
        {"0xFF at the byte that fills the line", "abc" + FF + "de\nf\n", rulesof(4, 2, 1), {},
         "abc\xff\r\nf\r\n"},
        {"0xFF right after a full line ends its discard", "abcd" + FF + "ef\n",
         rulesof(4, 2, 1), {}, "abcd\r\nef\r\n"},
        {"0xFF ends the discard, strip", "abcdef" + FF + "gh\n", rulesof(4, 2, 1), {},
         "abcd\r\ngh\r\n"},
        {"discard across blocks", "abcd" + LONGZ + "\naft\n", rulesof(4, 2, 1),
         {{7, 65536, 3}}, "abcd\r\naft\r\n"},
        {"wrap never discards", "abcd" + LONGZ + LONGZ + "\n", rulesof(1024, 2, 0), {},
         nullptr},
        {"199,999 dropped bytes pass", "abcd" + std::string(199999, 'z') + "\nnext\n",
         rulesof(4, 2, 1), {}, "abcd\r\nnext\r\n"},
        {"199,999 dropped bytes, then 0xFF", "abcd" + std::string(199999, 'z') + FF + "n\n",
         rulesof(4, 2, 1), {{999}}, "abcd\r\nn\r\n"},
        {"199,999 dropped bytes, then the end", "abcd" + std::string(199999, 'z'),
         rulesof(4, 2, 1), {}, "abcd\r\n"},
        {"199,999 dropped bytes after 1024, with tabs and CRs",
         std::string(1024, 'k') + std::string(99999, '\t') + std::string(100000, '\r') + "\n",
         rulesof(1024, 2, 1), {{4099}}, nullptr},
        {"capacity 0, strip: every line dropped", "abc\n\ndef" + FF + "g", rulesof(0, 2, 1), {},
         ""},
        {"trim: blanks at both ends", "  \ta b \t\n\t\t\n x\n", rulesof(1024, 2, 1, 1), {},
         "a b\r\nx\r\n"},
        {"trim: kept tabs go too", "\t a\t\n", rulesof(1024, 0, 1, 1), {}, "a\r\n"},
        {"trim after the NUL cut", " a \0 b\n"s, rulesof(1024, 2, 1, 1), {}, "a\r\n"},
        {"trim of a wrapped part", "ab   cd\n", rulesof(4, 2, 0, 1), {}, "ab\r\ncd\r\n"},
    };
    return cases;
}

TEST(BlockConv, EdgeCasesEqualTheLineLoop)
{
    for (const Case &c : edgecases()) {
        SCOPED_TRACE(c.name);
        const Converted want = lineloop(c.input, c.rules);
        if (c.want != nullptr) {
            EXPECT_EQ(printable(want.out), printable(c.want)) << "the line loop itself";
        }
        for (BlockPath path : paths()) {
            for (int ring : RINGS) {
                SCOPED_TRACE(pathname(path, ring));
                Plan plan = c.plan;
                plan.ring = ring;
                Ends ends(c.input, plan);
                BlockResult got = convertblocks(ends.io(), c.rules, path);
                EXPECT_EQ(got.end, BlockEnd::Done);
                EXPECT_EQ(printable(ends.out), printable(want.out));
                EXPECT_EQ(got.lines, want.lines);
                EXPECT_EQ(got.nullines, want.nullines);
                checkwrites(ends, plan);
            }
        }
    }
}

// The lines that held a NUL: those whose stored bytes had one, wherever it
// stood and however many; in wrap mode each part on its own; a NUL in the
// dropped rest of a full line is not stored, and does not count.
TEST(BlockConv, LinesWithANulAreCounted)
{
    struct NulCase {
        const char *name;
        std::string input;
        LineRules rules;
        std::int64_t nullines;
    };
    const NulCase cases[] = {
        {"none", "ab\ncd\n", rulesof(1024, 2, 1), 0},
        {"at the start", "\0ab\n"s, rulesof(1024, 2, 1), 1},
        {"in the middle", "ab\0cd\n"s, rulesof(1024, 2, 1), 1},
        {"at the end", "ab\0\nx\n"s, rulesof(1024, 2, 1), 1},
        {"at the end of the input", "x\nab\0"s, rulesof(1024, 2, 1), 1},
        {"alone, after a CR", "\r\0\n"s, rulesof(1024, 2, 1), 1},
        {"several in one line count once", "a\0\0b\0c\n\0\0\n"s, rulesof(1024, 2, 1), 2},
        {"some lines of many", "x\n\0\ny\0\nz\n\tq\0\n"s, rulesof(1024, 2, 1), 3},
        {"wrapped: the first and third parts", "ab\0defgh\0ijk\n"s, rulesof(4, 2, 0), 2},
        {"wrapped: the byte that fills a part", "abc\0def\n"s, rulesof(4, 2, 0), 1},
        {"wrapped: every part of capacity 1", "\0\0\n"s, rulesof(1, 2, 0), 2},
        {"cut: in the dropped rest", "abcd\0ef\nab\n"s, rulesof(4, 2, 1), 0},
        {"cut: the byte that fills the line", "abc\0ef\n"s, rulesof(4, 2, 1), 1},
        {"cut: after a tab's spaces fill the line", "ab\t\0\n"s, rulesof(4, 4, 1), 0},
        {"cut: stored and dropped", "a\0cd\0\0\n"s, rulesof(4, 2, 1), 1},
        {"trim: the line written empty", " \0 a\n"s, rulesof(1024, 2, 1, 1), 1},
        {"trim: blanks after the NUL", "  a\0  \n\t\n"s, rulesof(1024, 0, 1, 1), 1},
    };
    for (const NulCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Converted want = lineloop(c.input, c.rules);
        EXPECT_EQ(want.nullines, c.nullines) << "the line loop itself";
        for (BlockPath path : paths()) {
            for (int ring : RINGS) {
                for (size_t reads : {size_t{0}, size_t{1}}) {
                    SCOPED_TRACE(pathname(path, ring) + (reads == 1 ? ", one byte a read" : ""));
                    Plan plan;
                    if (reads != 0)
                        plan.sizes = {reads};
                    plan.ring = ring;
                    Ends ends(c.input, plan);
                    BlockResult got = convertblocks(ends.io(), c.rules, path);
                    EXPECT_EQ(got.end, BlockEnd::Done);
                    EXPECT_EQ(got.nullines, c.nullines);
                    EXPECT_EQ(got.lines, want.lines);
                    EXPECT_EQ(printable(ends.out), printable(want.out));
                    checkwrites(ends, plan);
                }
            }
        }
    }
}

// Random text from an alphabet heavy in the bytes that matter, in random
// reads, with random rules.
TEST(BlockConv, EqualsTheLineLoopOnRandomInput)
{
    std::mt19937 rng(12345);
    // Every byte that matters; long lines with tabs; mostly tabs.
    const std::vector<std::string> alphabets = {"ab \t\r\n\n\0\xff\x1a"s, "abcdefgh \t\r\n",
                                                "\t\t\t\t\t\t\t \r\n"};
    const std::vector<int> caps = {0, 1, 2, 3, 4, 7, 16, 63, 64, 65, 127, 128, 129, 1024};
    const std::vector<size_t> readmax = {1, 3, 70, 5000, 200000};
    for (int round = 0; round < 2000; round++) {
        const std::string &alphabet = alphabets[rng() % alphabets.size()];
        std::string input;
        size_t len = rng() % 3000;
        for (size_t i = 0; i < len; i++)
            input += alphabet[rng() % alphabet.size()];
        LineRules rules = rulesof(caps[rng() % caps.size()], static_cast<int>(rng() % 23) - 2,
                                  static_cast<int>(rng() % 2), static_cast<int>(rng() % 2));
        if (rules.cap == 0 && !rules.strip)
            rules.cap = 1;   // the line loop would never end
        const Converted want = lineloop(input, rules);
        for (BlockPath path : paths()) {
            Plan plan;
            plan.rng = &rng;
            plan.randmax = readmax[rng() % readmax.size()];
            plan.ring = round % 4;   // also a ring of 2
            Ends ends(input, plan);
            BlockResult got = convertblocks(ends.io(), rules, path);
            ASSERT_EQ(got.end, BlockEnd::Done);
            ASSERT_EQ(printable(ends.out), printable(want.out))
                << "round " << round << " on " << pathname(path);
            ASSERT_EQ(got.lines, want.lines) << "round " << round << " on " << pathname(path);
            ASSERT_EQ(got.nullines, want.nullines)
                << "round " << round << " on " << pathname(path);
            checkwrites(ends, plan);
        }
    }
}

// Short lines far from the capacity, each pattern put at every offset of a
// 64-byte window and followed by enough text that the engine takes them a
// line at a time where a path does: the CR of a CR LF and an LF at a window's last
// byte, lines without an LF in their window, runs of tabs at a line's start,
// inside it and filling a window, lone CRs, empty lines, a NUL among them.
TEST(BlockConv, ShortLinesAtEveryOffsetEqualTheLineLoop)
{
    struct Pattern {
        const char *name;
        std::string text;
    };
    const Pattern patterns[] = {
        {"CR LF and LF lines", "ab cd\r\nefg\nh\r\n"},
        {"tabs at the start and inside", "\t\tx y\n\tz\tw\t\tv\r\n"},
        {"lone CRs and CRs before the CR LF", "a\rb\r\r\nc\r\r\r\n\r"},
        {"empty lines and lines of CRs", "\n\r\n\n\r\r\nq\n"},
        {"a line longer than a window",
         std::string(100, 'L') + "\t" + std::string(40, 'M') + "\r\n"},
        {"a window of tabs", std::string(70, '\t') + "t\n" + std::string(64, '\t') + "\n"},
        {"only tabs before the LF", "\t\t\t\r\n\t\n"},
        {"NUL and control bytes", "a\0b\n\x01\tc\x0b\r\n"s},
        {"spaces around the text", "  \t a b \t \r\n \n"},
    };
    const LineRules rules[] = {rulesof(1024, 2, 1), rulesof(1024, 12, 1), rulesof(1024, 0, 1),
                               rulesof(1024, 3, 0, 1), rulesof(200, 1, 0)};
    std::string tail;
    while (tail.size() < 300)
        tail += "tail\tline\r\n";
    for (const Pattern &pat : patterns) {
        SCOPED_TRACE(pat.name);
        // One input holds the pattern after a start of every length up to 63
        // (a temporary stream for each would be many for some C libraries).
        std::string input;
        for (size_t offset = 0; offset < 64; offset++)
            input += std::string(offset, 'o') + pat.text + pat.text + pat.text;
        input += tail;
        for (const LineRules &r : rules) {
            const Converted want = lineloop(input, r);
            for (BlockPath path : paths()) {
                Plan plan;
                plan.ring = path == BlockPath::Scalar ? 2 : 0;
                Ends ends(input, plan);
                BlockResult got = convertblocks(ends.io(), r, path);
                ASSERT_EQ(got.end, BlockEnd::Done);
                checkfaults(ends);
                ASSERT_EQ(printable(ends.out), printable(want.out))
                    << "tab width " << r.tabwidth << ", cap " << r.cap << " on " << pathname(path);
                ASSERT_EQ(got.lines, want.lines);
                ASSERT_EQ(got.nullines, want.nullines);
            }
        }
    }
}

// Text lines over many blocks: every write is a whole block of lines.
TEST(BlockConv, LongInputGoesOutInWholeBlocksOfLines)
{
    const std::string input = textlines(700000, 99);
    const LineRules rules;
    const Converted want = lineloop(input, rules);
    for (BlockPath path : paths()) {
        for (int ring : RINGS) {
            SCOPED_TRACE(pathname(path, ring));
            Plan plan;
            plan.ring = ring;
            Ends ends(input, plan);
            BlockResult got = convertblocks(ends.io(), rules, path);
            EXPECT_EQ(got.end, BlockEnd::Done);
            EXPECT_EQ(ends.out, want.out);
            EXPECT_EQ(got.lines, want.lines);
            EXPECT_EQ(got.nullines, want.nullines);
            checkwrites(ends, plan);
            EXPECT_GT(ends.writes.size(), 3u);
            for (size_t i = 0; i + 1 < ends.writes.size(); i++)
                EXPECT_GE(ends.writes[i].size(), 64u * 1024) << "write " << i;
        }
    }
}

// A failed read ends the conversion: what went out is the start of the full
// output, in whole lines, and the lines before the failure are counted.
TEST(BlockConv, ReadErrorStops)
{
    struct ReadCase {
        const char *name;
        std::string input;
        long failat;   // the lines before it are counted
        std::int64_t nullines = 0;   // of those, the lines with a NUL
    };
    const ReadCase cases[] = {
        {"at the start", "abc\n", 0},
        {"inside a line", "ab\ncd\nef", 7},
        {"inside a discarded rest", "ab\n" + std::string(5000, 'x') + "\nz\n", 2000},
        {"after whole blocks went out", textlines(600000, 7), 450000},
        {"inside a line after its NUL", "a\0b\ncd\0e\nf"s, 7, 1},
        {"inside the discarded rest of a line with a NUL",
         "ab\0"s + std::string(5000, 'x') + "\nz\n", 2000, 0},
    };
    const LineRules rules = rulesof(1024, 2, 1);
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Converted full = lineloop(c.input, rules);
        for (BlockPath path : paths()) {
            for (int ring : RINGS) {
                SCOPED_TRACE(pathname(path, ring));
                Plan plan;
                plan.sizes = {1000};
                plan.failat = c.failat;
                plan.ring = ring;
                Ends ends(c.input, plan);
                BlockResult got = convertblocks(ends.io(), rules, path);
                EXPECT_EQ(got.end, BlockEnd::ReadError);
                EXPECT_EQ(got.lines,
                          std::count(c.input.begin(), c.input.begin() + c.failat, '\n'));
                EXPECT_EQ(got.nullines, c.nullines);
                EXPECT_EQ(full.out.compare(0, ends.out.size(), ends.out), 0);
                checkwrites(ends, plan);
            }
        }
    }
}

// A failed write ends the conversion at once, the final one and the one of a
// fatal stop included; a late one as soon as the engine hears of it, at the
// next write or at the end. So does a sink that has no block to lend: the
// blocks handed over before are written, nothing after.
TEST(BlockConv, WriteErrorStops)
{
    struct WriteCase {
        const char *name;
        std::string input;
        int writefails;
        int blockfails = -1;   // then the writes before it are all there are
    };
    const WriteCase cases[] = {
        {"the only write", "abc\n", 0},
        {"a block in the middle", textlines(500000, 3), 1},
        {"the write before a fatal stop", "a\n" + std::string(300000, 'x') + "\n", 0},
        {"the first of many", textlines(900000, 4), 0},
        {"the last", textlines(500000, 3), 3},
        {"no block at the start", "abc\n", -1, 0},
        {"no block for the third", textlines(500000, 3), -1, 2},
    };
    const LineRules rules = rulesof(1024, 2, 1);
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(c.name);
        for (BlockPath path : paths()) {
            for (int ring : RINGS) {
                if (ring == 0 && c.blockfails >= 0)
                    continue;   // the engine's own block
                SCOPED_TRACE(pathname(path, ring));
                Plan plan;
                plan.writefails = c.writefails;
                plan.blockfails = c.blockfails;
                plan.ring = ring;
                Ends ends(c.input, plan);
                EXPECT_EQ(convertblocks(ends.io(), rules, path).end, BlockEnd::WriteError);
                EXPECT_EQ(static_cast<int>(ends.writes.size()),
                          c.writefails >= 0 ? c.writefails + 1 : c.blockfails);
                EXPECT_FALSE(ends.writeafterfailure);
                EXPECT_EQ(ends.finishes, ring > 0 ? 1 : 0);
                checkfaults(ends);
            }
        }
    }
}

// The line loop in a child that the line reader ends at the discard limit:
// at that exit the child tells on its standard error whether what the loop
// had written and counted by then equals what the engine gave.
Converted engineResult;
Converted dyingLoop;

void compareAtExit()
{
    if (dyingLoop.out == engineResult.out && dyingLoop.lines == engineResult.lines &&
        dyingLoop.nullines == engineResult.nullines)
        fprintf(stderr, "the line loop agrees\n");
    else
        fprintf(stderr,
                "the line loop wrote %zu bytes in %lld lines (%lld with a NUL), "
                "the engine %zu in %lld (%lld)\n",
                dyingLoop.out.size(), static_cast<long long>(dyingLoop.lines),
                static_cast<long long>(dyingLoop.nullines), engineResult.out.size(),
                static_cast<long long>(engineResult.lines),
                static_cast<long long>(engineResult.nullines));
}

bool exitedFatally(int status)
{
    return testing::ExitedWithCode(FATAL_STATUS)(status) ||
           testing::ExitedWithCode(FATAL_STATUS & 0xFF)(status);
}

TEST(BlockConvDeathTest, DiscardLimitStopsWhereTheLineReaderGivesUp)
{
    const std::string Z200K = std::string(200000, 'z');
    const std::string head = "first\r\n\tsecond\n\n";
    const Case cases[] = {
        {"200,000 dropped bytes, then LF", head + "abcd" + Z200K + "\nnext\n", rulesof(4, 2, 1),
         {}},
        {"200,000 dropped bytes, then 0xFF", head + "abcd" + Z200K + FF + "next\n",
         rulesof(4, 2, 1), {{4096}}},
        {"200,000 dropped bytes, then the end", head + "abcd" + Z200K, rulesof(4, 2, 1), {{1}}},
        {"the limit crossed inside a read", head + std::string(1024, 'y') + Z200K + Z200K,
         rulesof(1024, 2, 1), {{65536, 100001}}},
        {"after blocks of lines", textlines(400000, 5) + head + "ab\tc" + Z200K + Z200K,
         rulesof(300, 2, 1, 1), {}},
        {"capacity 0", "kept? no\n" + Z200K + "\n", rulesof(0, 2, 1), {}},
        // The lines with a NUL before it count; the full one with a NUL, never
        // delivered, does not.
        {"after lines with NULs", "a\0b\n\0\n"s + head + "ab\0c"s + Z200K, rulesof(4, 2, 1), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (BlockPath path : paths()) {
            const int ring = path == blockpathbest() ? 3 : 0;
            SCOPED_TRACE(pathname(path, ring));
            Plan plan = c.plan;
            plan.ring = ring;
            Ends ends(c.input, plan);
            BlockResult got = convertblocks(ends.io(), c.rules, path);
            EXPECT_EQ(got.end, BlockEnd::Fatal);
            checkwrites(ends, plan);
            engineResult = Converted{ends.out, got.lines, got.nullines};
            ByteFile in(c.input);
            EXPECT_EXIT(
                {
                    in.removeatexit();
                    atexit(compareAtExit);
                    lineloop(in, c.rules, &dyingLoop);
                },
                exitedFatally, "the line loop agrees");
        }
    }
}

}  // namespace
