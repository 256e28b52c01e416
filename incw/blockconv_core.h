// The conversion engine's loop, shared by every path. Each path's source
// includes it with its own Ops, the primitives over 64 input bytes:
//
//     static uint64_t specials(const unsigned char *p)
//         bit i set when p[i] <= 13 (NUL, tab, LF, CR, and the rare bytes
//         1-8, 11, 12 that are stored like any other)
//     static uint64_t stops(const unsigned char *p)
//         bit i set when p[i] is LF or 0xFF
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
// may write past its end.
constexpr size_t OUTPAD = 128;

// The path entries, each in its own source.
BlockResult convertscalar(const BlockIO &io, const LineRules &rules, unsigned char *in, char *out);
BlockResult convertsse2(const BlockIO &io, const LineRules &rules, unsigned char *in, char *out);
BlockResult convertavx2(const BlockIO &io, const LineRules &rules, unsigned char *in, char *out);
// Whether the AVX2 source was compiled with AVX2 (x86 targets only).
bool avx2built();

}  // namespace blockconv

namespace {

const char SPACES[32] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                         ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                         ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

inline unsigned lowbit(std::uint64_t m)
{
    return static_cast<unsigned>(__builtin_ctzll(m));
}

// The bits of the first n positions of a 64-byte window (n < 64).
inline std::uint64_t firstbits(size_t n)
{
    return (std::uint64_t{1} << n) - 1;
}

// The line loop over whole blocks. in has room for INBLOCK + INPAD bytes; out
// for OUTBLOCK + cap + OUTPAD.
//
// The line being built lies in out between ls and op, so a finished line is
// already in place in the output block. Runs of ordinary bytes between the
// specials of a 64-byte window are copied 64 bytes at a time (the excess is
// overwritten by what follows or lies past the end). A line is full at lend;
// cut marks its first NUL (lend while it has none), where the written line ends.
template <class Ops>
BlockResult convertwith(const BlockIO &io, const LineRules &rules, unsigned char *const in,
                        char *const out)
{
    using blockconv::INBLOCK;
    using blockconv::INPAD;
    using blockconv::OUTBLOCK;

    const bool strip = rules.strip != 0;
    const bool trim = rules.trim != 0;
    const int tabwidth = rules.tabwidth;
    const bool expand = tabwidth > 0;
    const size_t tw = expand ? static_cast<size_t>(tabwidth) : 0;
    // The line reader with a capacity of 0 or less stores nothing; in wrap
    // mode it would never end a line, so there the capacity is 1.
    const size_t cap = rules.cap > 0 ? static_cast<size_t>(rules.cap) : strip ? 0 : 1;
    char *const flushat = out + OUTBLOCK;

    std::int64_t lines = 0;
    char *ls = out;
    char *op = out;
    char *lend = out + cap;
    char *cut = lend;
    bool discarding = false;
    long dropped = 0;

    // Ends the line being built: counts it, cuts it at its first NUL, trims
    // it, and adds it to the output block unless it is empty. Writes the block
    // once it is full; false when that write fails.
    auto endline = [&]() -> bool {
        lines++;
        if (cut < op)
            op = cut;
        if (trim) {
            char *a = ls;
            while (a < op && (*a == ' ' || *a == '\t'))
                a++;
            char *b = op;
            while (b > a && (b[-1] == ' ' || b[-1] == '\t'))
                b--;
            size_t n = static_cast<size_t>(b - a);
            if (a != ls)
                memmove(ls, a, n);
            op = ls + n;
        }
        if (op != ls) {
            op[0] = '\r';
            op[1] = '\n';
            op += 2;
        }
        ls = op;
        if (ls >= flushat) {
            if (io.write(io.ctx, out, static_cast<size_t>(ls - out)) != 0)
                return false;
            ls = op = out;
        }
        lend = ls + cap;
        cut = lend;
        return true;
    };

    for (;;) {
        const long got = io.read(io.ctx, reinterpret_cast<char *>(in), INBLOCK);
        if (got < 0)
            return {BlockEnd::ReadError, lines};
        if (got == 0)
            break;
        const unsigned char *p = in;
        const unsigned char *const e = in + got;
        memset(in + got, 0, INPAD);

        while (p < e) {
            if (discarding) {
                // The rest of a full line in strip mode: only LF and 0xFF
                // matter, and the count of the bytes before them.
                bool ended = false;
                for (;;) {
                    const size_t avail = static_cast<size_t>(e - p);
                    std::uint64_t m = Ops::stops(p);
                    if (avail < 64)
                        m &= firstbits(avail);
                    if (m != 0) {
                        dropped += lowbit(m);
                        p += lowbit(m) + 1;
                        ended = true;
                        break;
                    }
                    const size_t n = avail < 64 ? avail : 64;
                    dropped += static_cast<long>(n);
                    p += n;
                    if (dropped >= DISCARD_LIMIT || p == e)
                        break;
                }
                if (dropped >= DISCARD_LIMIT) {
                    // The line reader gives up here: the full line is not
                    // delivered, the ones before it are written.
                    if (ls != out && io.write(io.ctx, out, static_cast<size_t>(ls - out)) != 0)
                        return {BlockEnd::WriteError, lines};
                    return {BlockEnd::Fatal, lines};
                }
                if (!ended)
                    continue;   // the block ended first
                discarding = false;
                if (!endline())
                    return {BlockEnd::WriteError, lines};
                continue;
            }

            // Storing: one 64-byte window at a time; full is where the input
            // goes on once the line has reached its capacity.
            const unsigned char *full = nullptr;
            while (p < e) {
                const size_t avail = static_cast<size_t>(e - p);
                std::uint64_t m = Ops::specials(p);
                const unsigned char *wend = p + 64;
                if (avail < 64) {
                    m &= firstbits(avail);
                    wend = e;
                }
                const unsigned char *q = p;   // start of the pending run
                while (m != 0) {
                    const unsigned char *s = p + lowbit(m);
                    m &= m - 1;
                    const size_t run = static_cast<size_t>(s - q);
                    const size_t room = static_cast<size_t>(lend - op);
                    memcpy(op, q, 64);
                    if (run >= room) {
                        op = lend;
                        full = q + room;
                        break;
                    }
                    op += run;
                    q = s + 1;
                    const unsigned char c = *s;
                    if (c == '\n') {
                        if (!endline())
                            return {BlockEnd::WriteError, lines};
                    } else if (c == '\r') {
                        // dropped wherever it stands
                    } else if (c == '\t' && expand) {
                        if (tw >= room - run) {
                            // The spaces that do not fit are dropped.
                            memset(op, ' ', static_cast<size_t>(lend - op));
                            op = lend;
                            full = q;
                            break;
                        }
                        if (tw <= sizeof SPACES)
                            memcpy(op, SPACES, sizeof SPACES);
                        else
                            memset(op, ' ', tw);
                        op += tw;
                    } else {
                        if (c == 0 && op < cut)
                            cut = op;
                        *op++ = static_cast<char>(c);
                        if (op == lend) {
                            full = q;
                            break;
                        }
                    }
                }
                if (full != nullptr)
                    break;
                const size_t run = static_cast<size_t>(wend - q);
                const size_t room = static_cast<size_t>(lend - op);
                memcpy(op, q, 64);
                if (run >= room) {
                    op = lend;
                    full = q + room;
                    break;
                }
                op += run;
                p = wend;
            }
            if (full == nullptr)
                break;   // the block is used up
            // The line has reached its capacity after the byte before full.
            p = full;
            if (strip) {
                discarding = true;
                dropped = 0;
            } else if (!endline()) {
                return {BlockEnd::WriteError, lines};
            }
        }
    }

    // End of input: a line with anything stored is delivered, a full one
    // whose rest was being dropped included.
    if (op != ls && !endline())
        return {BlockEnd::WriteError, lines};
    if (ls != out && io.write(io.ctx, out, static_cast<size_t>(ls - out)) != 0)
        return {BlockEnd::WriteError, lines};
    return {BlockEnd::Done, lines};
}

}  // namespace
