// The conversion engine's loop, shared by every path. Each path's source
// includes it with its own Ops, the primitives over 64 input bytes:
//
//     static uint64_t specials(const unsigned char *p)
//         bit i set when p[i] <= 13 (NUL, tab, LF, CR, and the rare bytes
//         1-8, 11, 12 that are stored like any other)
//     static uint64_t stops(const unsigned char *p)
//         bit i set when p[i] is LF or 0xFF
//     static bool anystop(const unsigned char *p)
//         stops(p) != 0
//     static uint64_t tabcrlf(const unsigned char *p)
//         bit i set when p[i] is tab, LF or CR
//     static void copy64(char *d, const unsigned char *s)
//         copies 64 bytes
//     static void copy32(char *d, const char *s)
//         copies 32 bytes
//
// The path sources are compiled with different instruction sets, so nothing
// here may be an inline function or template that the linker could merge
// across them: the loop and its helpers live in an unnamed namespace, and use
// only builtins and the C library.
#pragma once

#include "incw/blockconv.h"
#include "incw/fgetstrw.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace blockconv {

// Input block: one read fills at most this much.
constexpr size_t INBLOCK = 128 * 1024;
// The ops load 64 bytes at any position before the end of the data, and the
// run copy reads 64 bytes from any position up to it: the input buffer keeps
// this many readable (zeroed) bytes after the data.
constexpr size_t INPAD = 64;
// Output: complete lines gather until they reach this size, then go out in
// one write. The line being built sits right after them.
constexpr size_t OUTBLOCK = 128 * 1024;
// The room after a full line: its CR LF, and the 64 bytes that a run copy
// may write past its end; and for a window taken in one go (see fastwindow),
// the most that 64 bytes of input can add (64 tabs of 32 spaces) and the 32
// bytes written past the last of them.
constexpr size_t OUTPAD = 64 * 32 + 128;

// The path entries, each in its own source. own is the engine's output
// block, null when the sink lends them.
BlockResult convertscalar(const BlockIO &io, const LineRules &rules, unsigned char *in,
                          char *own);
BlockResult convertsse2(const BlockIO &io, const LineRules &rules, unsigned char *in,
                        char *own);
BlockResult convertavx2(const BlockIO &io, const LineRules &rules, unsigned char *in,
                        char *own);
// Whether the AVX2 source was compiled with AVX2 (x86 targets only).
bool avx2built();

}  // namespace blockconv

namespace {

const char SPACES[32] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                         ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                         ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// The room of an output block: OUTBLOCK of complete lines, then the line
// being built with the pad after it.
size_t outblocksize(const LineRules &rules)
{
    const size_t cap = rules.cap > 0 ? static_cast<size_t>(rules.cap) : 1;
    return blockconv::OUTBLOCK + cap + blockconv::OUTPAD;
}

inline unsigned lowbit(std::uint64_t m)
{
    return static_cast<unsigned>(__builtin_ctzll(m));
}

// The bits of the first n positions of a 64-byte window (n < 64).
inline std::uint64_t firstbits(size_t n)
{
    return (std::uint64_t{1} << n) - 1;
}

// What a finished line needs beyond its CR LF.
constexpr unsigned FIX_NUL = 1;    // it holds a NUL: it is written up to the first one
constexpr unsigned FIX_TRIM = 2;   // /TRIM: tabs and spaces go from both ends

// The line in [ls, op) as it is written: cut at its first NUL, trimmed.
// Returns its new end.
__attribute__((noinline, cold)) char *fixline(char *ls, char *op, unsigned fix)
{
    if (fix & FIX_NUL) {
        if (void *nul = memchr(ls, 0, static_cast<size_t>(op - ls)))
            op = static_cast<char *>(nul);
    }
    if (fix & FIX_TRIM) {
        char *a = ls;
        while (a < op && (*a == ' ' || *a == '\t'))
            a++;
        char *b = op;
        while (b > a && (b[-1] == ' ' || b[-1] == '\t'))
            b--;
        const size_t n = static_cast<size_t>(b - a);
        if (a != ls)
            memmove(ls, a, n);
        op = ls + n;
    }
    return op;
}

// Copies n bytes in pieces of 64: up to 63 bytes more are read and written.
template <class Ops>
inline void copyrun(char *d, const unsigned char *s, size_t n)
{
    Ops::copy64(d, s);
    for (size_t i = 64; i < n; i += 64)
        Ops::copy64(d + i, s + i);
}

// What each of tab, LF and CR becomes in a window taken in one go: the bytes
// (32 are always stored) and how many of them count. An LF whose line is
// empty counts none of its CR LF.
struct Replacements {
    char bytes[14][32];
    size_t len[14];
};

void setreplacements(Replacements *r, size_t tw)
{
    constexpr unsigned TAB = '\t', LF = '\n', CR = '\r';
    memset(r, 0, sizeof *r);
    if (tw > 0) {
        memcpy(r->bytes[TAB], SPACES, sizeof SPACES);
        r->len[TAB] = tw;
    } else {
        r->bytes[TAB][0] = '\t';   // the tab is kept
        r->len[TAB] = 1;
    }
    memcpy(r->bytes[LF], "\r\n", 2);
    r->len[LF] = 2;
    r->len[CR] = 0;   // dropped
}

// A window whose special bytes are only tabs, LFs and CRs, in a line that can
// neither fill up in it nor needs fixing at its end: every special byte is
// taken the same way, with no branch on which one it is (they come in no
// order a branch predictor could learn). The run before it is copied, then
// its replacement; an LF also ends the line. m holds the window's special
// bytes; q is where the run pending before the window starts. Returns the
// new q; op, ls and lines move on.
template <class Ops>
inline const unsigned char *fastwindow(const unsigned char *p, std::uint64_t m,
                                       const unsigned char *q, char *&op, char *&ls,
                                       std::int64_t &lines, const Replacements &rep)
{
    char *o = op;
    char *l = ls;
    std::int64_t n = lines;
    do {
        const unsigned char *const s = p + lowbit(m);
        m &= m - 1;
        const size_t run = static_cast<size_t>(s - q);
        Ops::copy64(o, q);
        if (__builtin_expect(run > 64, 0))
            copyrun<Ops>(o + 64, q + 64, run - 64);
        o += run;
        const unsigned c = *s;
        Ops::copy32(o, rep.bytes[c]);
        const size_t nl = c == '\n';
        // Nothing of an LF counts when its line is empty: its length of 2
        // shifted right twice.
        const size_t empty = nl & static_cast<size_t>(o == l);
        o += rep.len[c] >> (2 * empty);
        l = nl != 0 ? o : l;
        n += static_cast<std::int64_t>(nl);
        q = s + 1;
    } while (m != 0);
    op = o;
    ls = l;
    lines = n;
    return q;
}

// The line loop over whole blocks. in has room for INBLOCK + INPAD bytes; own,
// the engine's output block when io lends none, for outblocksize(rules).
//
// The line being built lies in the output block between ls and op, so a
// finished line is already in place there; it is full at ls + cap. The input is
// taken in windows of 64 bytes: one mask of the window's special bytes, then
// the runs of ordinary bytes between them are copied 64 bytes at a time (what
// is written past a run is overwritten by what follows, or lies past the end).
//
// Most windows cannot fill the line: the room left is larger than all that 64
// bytes can add. Those go without a capacity check, and a run of ordinary
// bytes may then go on over several windows before it is copied. Near the
// capacity, a window checks at every byte it adds.
template <class Ops>
BlockResult convertwith(const BlockIO &io, const LineRules &rules, unsigned char *const in,
                        char *const own)
{
    using blockconv::INBLOCK;
    using blockconv::INPAD;
    using blockconv::OUTBLOCK;

    const bool strip = rules.strip != 0;
    const unsigned trim = rules.trim != 0 ? FIX_TRIM : 0;
    const bool expand = rules.tabwidth > 0;
    const size_t tw = expand ? static_cast<size_t>(rules.tabwidth) : 0;
    // The tab, when its spaces fit one 32-byte store; else no byte value.
    const int shorttab = expand && tw <= sizeof SPACES ? '\t' : -1;
    // The line reader with a capacity of 0 or less stores nothing; in wrap
    // mode it would never end a line, so there the capacity is 1.
    const size_t cap = rules.cap > 0 ? static_cast<size_t>(rules.cap) : strip ? 0 : 1;
    // The output block being filled: the engine's own, or one the sink lends
    // (asked for below).
    const size_t outsize = outblocksize(rules);
    char *out = own;
    // One window adds at most 64 * grow bytes to a line. A window that starts
    // with more room left cannot fill its line, nor (with a capacity above
    // 64 * grow) the lines that begin inside it. So a window needs no capacity
    // checks while the line and the pending run hold fewer than safelen bytes;
    // with a capacity of 64 * grow or less, every window checks.
    const size_t grow = expand ? tw : 1;   // the most one input byte adds
    const std::ptrdiff_t safelen =
        grow <= cap / 64 ? static_cast<std::ptrdiff_t>(cap - 64 * grow) : 0;

    // Windows of tabs, LFs and CRs alone go the quick way (fastwindow) when
    // a tab's spaces fit its one store.
    const bool fastok = tw <= sizeof SPACES;
    // Kept whole in cache lines of its own, in static storage (like the
    // engine's blocks: one conversion at a time).
    alignas(64) static Replacements rep;
    setreplacements(&rep, tw);

    std::int64_t lines = 0;
    std::int64_t nullines = 0;
    unsigned fix = trim;
    bool discarding = false;
    long dropped = 0;

    // The engine's result, once every write has finished; a write that
    // failed late makes a conversion that was to end well a write error.
    // A line that held a NUL was counted at its first one: the line being
    // built, which is not delivered, no longer counts.
    auto ending = [&](BlockEnd end) -> BlockResult {
        if (io.finish != nullptr && io.finish(io.ctx) != 0 &&
            (end == BlockEnd::Done || end == BlockEnd::Fatal))
            end = BlockEnd::WriteError;
        return {end, lines, nullines - (fix & FIX_NUL)};
    };

    // A sink that lends the blocks lends the first one now.
    if (io.block != nullptr && (out = io.block(io.ctx, outsize)) == nullptr)
        return ending(BlockEnd::WriteError);
    char *flushat = out + OUTBLOCK;
    char *ls = out;
    char *op = out;

    // Hands the complete lines of the output block to write and goes on in
    // the next block, where the line being built moves along: the same block
    // when it is the engine's own (the write is done), else the one the sink
    // lends next (which may be the same again). False when the write fails or
    // the sink has no block.
    auto handover = [&]() -> bool {
        if (io.write(io.ctx, out, static_cast<size_t>(ls - out)) != 0)
            return false;
        char *next = out;
        if (io.block != nullptr && (next = io.block(io.ctx, outsize)) == nullptr)
            return false;
        const size_t part = static_cast<size_t>(op - ls);
        memmove(next, ls, part);
        out = next;
        flushat = out + OUTBLOCK;
        ls = out;
        op = out + part;
        return true;
    };

    // Ends the line being built: counts it, and adds it to the output block
    // unless it is written empty. Hands the block over once it is full; false
    // when that fails.
    auto endline = [&]() -> bool {
        lines++;
        if (__builtin_expect(fix != 0, 0)) {
            op = fixline(ls, op, fix);
            fix = trim;
        }
        memcpy(op, "\r\n", 2);
        op += op != ls ? 2 : 0;   // an empty line is left out
        ls = op;
        if (__builtin_expect(ls >= flushat, 0))
            return handover();
        return true;
    };

    for (;;) {
        const long got = io.read(io.ctx, reinterpret_cast<char *>(in), INBLOCK);
        if (got < 0)
            return ending(BlockEnd::ReadError);
        if (got == 0)
            break;
        const unsigned char *p = in;
        const unsigned char *const e = in + got;
        memset(in + got, 0, INPAD);

        while (p < e) {
            if (discarding) {
                // The rest of a full line in strip mode: only LF and 0xFF
                // matter, and the count of the bytes before them. Whole
                // windows without either first, then the exact place.
                const unsigned char *const from = p;
                while (e - p >= 64 && !Ops::anystop(p))
                    p += 64;
                dropped += static_cast<long>(p - from);
                std::uint64_t m = 0;
                if (p < e && dropped < DISCARD_LIMIT) {
                    const size_t avail = static_cast<size_t>(e - p);
                    m = Ops::stops(p);
                    if (avail < 64)
                        m &= firstbits(avail);
                    const size_t n = m != 0 ? lowbit(m) : avail;
                    dropped += static_cast<long>(n);
                    p += n;
                }
                if (dropped >= DISCARD_LIMIT) {
                    // The line reader gives up here: the full line is not
                    // delivered, the ones before it are written.
                    if (ls != out && io.write(io.ctx, out, static_cast<size_t>(ls - out)) != 0)
                        return ending(BlockEnd::WriteError);
                    return ending(BlockEnd::Fatal);
                }
                if (m == 0)
                    continue;   // the block ended first
                p++;   // the LF or 0xFF
                discarding = false;
                if (!endline())
                    return ending(BlockEnd::WriteError);
                continue;
            }

            // Storing. full is where the input goes on once the line has
            // reached its capacity.
            const unsigned char *full;

            // Windows that cannot fill the line. The run of ordinary bytes
            // from q is copied when a special byte ends it.
            if ((op - ls) < safelen) {
                const unsigned char *q = p;
                while (e - p >= 64 && (op - ls) + (p - q) < safelen) {
                    std::uint64_t m = Ops::specials(p);
                    if (m != 0 && fastok && fix == 0 && m == Ops::tabcrlf(p)) {
                        q = fastwindow<Ops>(p, m, q, op, ls, lines, rep);
                        p += 64;
                        if (__builtin_expect(ls >= flushat, 0) && !handover())
                            return ending(BlockEnd::WriteError);
                        continue;
                    }
                    while (m != 0) {
                        unsigned k = lowbit(m);
                        const unsigned char *const s = p + k;
                        m &= m - 1;
                        const size_t run = static_cast<size_t>(s - q);
                        Ops::copy64(op, q);
                        if (__builtin_expect(run > 64, 0))
                            copyrun<Ops>(op + 64, q + 64, run - 64);
                        op += run;
                        q = s + 1;
                        // (m >> k & 2) != 0: the byte after s is special too.
                        const unsigned char c = *s;
                        if (c != '\n') {
                            if (c == '\r') {
                                // Dropped wherever it stands; before an LF
                                // in the same window, both go at once.
                                if ((m >> k & 2) == 0 || *q != '\n')
                                    continue;
                                m &= m - 1;
                                q++;
                            } else if (c == shorttab) {
                                // A run of tabs in one go.
                                for (;;) {
                                    memcpy(op, SPACES, sizeof SPACES);
                                    op += tw;
                                    if ((m >> k & 2) == 0 || *q != '\t')
                                        break;
                                    m &= m - 1;
                                    q++;
                                    k++;
                                }
                                continue;
                            } else if (c == '\t' && expand) {
                                memset(op, ' ', tw);
                                op += tw;
                                continue;
                            } else {
                                // NUL, a kept tab, or a control byte: stored.
                                if (c == 0) {
                                    nullines += ~fix & FIX_NUL;
                                    fix |= FIX_NUL;
                                }
                                *op++ = static_cast<char>(c);
                                continue;
                            }
                        }
                        if (!endline())
                            return ending(BlockEnd::WriteError);
                    }
                    p += 64;
                }
                const size_t run = static_cast<size_t>(p - q);
                copyrun<Ops>(op, q, run);
                op += run;
                if (p == e)
                    break;   // the block is used up
            }

            // One window with every byte checked against the capacity.
            {
                char *lend = ls + cap;
                // Copies the run of at most 64 bytes at from into the line:
                // true when the run fills it, and the input then goes on at
                // full.
                auto fills = [&](const unsigned char *from, size_t run) {
                    const size_t room = static_cast<size_t>(lend - op);
                    Ops::copy64(op, from);
                    if (run < room) {
                        op += run;
                        return false;
                    }
                    op = lend;
                    full = from + room;
                    return true;
                };
                std::uint64_t m = Ops::specials(p);
                const size_t avail = static_cast<size_t>(e - p);
                if (avail < 64)
                    m &= firstbits(avail);
                const unsigned char *const wend = avail < 64 ? e : p + 64;
                const unsigned char *q = p;
                while (m != 0) {
                    const unsigned char *const s = p + lowbit(m);
                    m &= m - 1;
                    if (fills(q, static_cast<size_t>(s - q)))
                        goto linefull;
                    q = s + 1;
                    const unsigned char c = *s;
                    if (c == '\n') {
                        if (!endline())
                            return ending(BlockEnd::WriteError);
                        lend = ls + cap;
                    } else if (c == '\r') {
                        // dropped
                    } else if (c == '\t' && expand) {
                        const size_t room = static_cast<size_t>(lend - op);
                        if (tw >= room) {
                            // The spaces that do not fit are dropped.
                            memset(op, ' ', room);
                            op = lend;
                            full = q;
                            goto linefull;
                        }
                        memset(op, ' ', tw);
                        op += tw;
                    } else {
                        if (c == 0) {
                            nullines += ~fix & FIX_NUL;
                            fix |= FIX_NUL;
                        }
                        *op++ = static_cast<char>(c);
                        if (op == lend) {
                            full = q;
                            goto linefull;
                        }
                    }
                }
                if (fills(q, static_cast<size_t>(wend - q)))
                    goto linefull;
                p = wend;
                continue;
            }

        linefull:
            // The line has reached its capacity with the byte before full.
            p = full;
            if (strip) {
                discarding = true;
                dropped = 0;
            } else if (!endline()) {
                return ending(BlockEnd::WriteError);
            }
        }
    }

    // End of input: a line with anything stored is delivered, a full one
    // whose rest was being dropped included.
    if (op != ls && !endline())
        return ending(BlockEnd::WriteError);
    if (ls != out && io.write(io.ctx, out, static_cast<size_t>(ls - out)) != 0)
        return ending(BlockEnd::WriteError);
    return ending(BlockEnd::Done);
}

}  // namespace
