// The conversion engine: a whole input turned into the tool's output format in
// large blocks, with the per-line work of the line reader.
//
// Its results equal, on every input, those of this loop over the line reader
// (fgetstrw.h) on a stream of the same bytes:
//
//     lines = nullines = 0;
//     while (!feof(in)) {
//         if (fgetstr(line, rules.cap, in, rules.tabwidth, rules.strip) == -1)
//             break;
//         if (the bytes stored in line, up to the NUL that ends them, hold a NUL)
//             nullines++;
//         if (rules.trim)
//             trimchars(line, "\t ");
//         if (line[0] != '\0')
//             write line, then CR LF;
//         lines++;
//     }
//
// The same output bytes, the same line counts, and the same fatal stop at the
// same point: where the line reader would give up on a discarded rest that
// reaches DISCARD_LIMIT bytes, the engine writes out every line before it and
// returns BlockEnd::Fatal (it prints nothing and never ends the process; the
// caller does what a fatal stop asks for).
#pragma once

#include <cstddef>
#include <cstdint>

// How lines are read and written: the line reader's settings, and /TRIM.
struct LineRules {
    int cap = 1024;     // most bytes of a line; at least 1 (see convertblocks)
    int tabwidth = 2;   // spaces for one tab; 0 or less keeps the tab
    int strip = 1;      // non-zero: the rest of an over-long line is dropped; 0: wrapped
    int trim = 0;       // non-zero: tabs and spaces go from both ends of each line
};

// The two ends of a conversion.
struct BlockIO {
    // Reads up to n bytes into buf: the count read, 0 at the end of the input,
    // -1 on an error. A short count is no end: the engine reads again.
    long (*read)(void *ctx, char *buf, size_t n);
    // Writes the n bytes of buf whole: 0 on success, -1 on an error (of this
    // write, or with finish, of an earlier one).
    int (*write)(void *ctx, const char *buf, size_t n);
    void *ctx;
    // Null: each write is done when write returns. Otherwise a write may
    // still be going on after write returns, and finish waits until every
    // block handed to write is written: 0, or -1 when one of them failed. The
    // engine calls it before it returns, whatever the end. Set together with
    // block.
    int (*finish)(void *ctx) = nullptr;
    // Null: the engine fills one output block of its own. Otherwise the
    // sink lends the blocks (and finish is set): block returns one with room
    // for n bytes that no write is using, or null when it has none (the
    // engine then stops as after a failed write). The engine asks for its
    // first block at the start, fills it, hands the complete lines in it to
    // write, then asks for the next one and moves the line being built there
    // from the block just handed over (the same block, when the sink gives
    // it back at once). The sink itself never changes a block's bytes.
    char *(*block)(void *ctx, size_t n) = nullptr;
};

enum class BlockEnd {
    Done,         // the input was read to its end and every line written
    ReadError,    // read gave -1; the output so far is incomplete
    WriteError,   // write gave -1
    Fatal,        // a discarded rest reached DISCARD_LIMIT bytes
};

struct BlockResult {
    BlockEnd end;
    std::int64_t lines;      // lines delivered so far, empty ones included
    std::int64_t nullines;   // of those, the lines that held a NUL in what
                             // was stored of them (and were written up to it)
};

// Converts everything io.read delivers and hands the output to io.write in
// whole blocks of complete lines, on the fastest path this CPU can run.
// A cap of 0 or less drops every line in strip mode, as the line reader does;
// in wrap mode, where the line reader would never end a line, it counts as 1.
// The engine's own memory is an input block of 128 KiB and an output block
// of about 128 KiB and cap (the latter only when the sink lends none), taken
// at the first call that needs them and kept for the next ones: one
// conversion at a time.
// After a ReadError or WriteError nothing more is written.
BlockResult convertblocks(const BlockIO &io, const LineRules &rules);

// The engine's inner loops: a portable one that any target runs, and on x86
// one with SSE2 vectors (the x86-64 baseline) and one with AVX2 vectors
// (where the CPU has it). All give the same results.
enum class BlockPath { Scalar, Sse2, Avx2 };

// Whether this build, on this CPU, can run path.
bool blockpathusable(BlockPath path);

// The path convertblocks takes: the fastest usable one.
BlockPath blockpathbest();

// convertblocks on the given path, for tests and measurements; a path that
// is not usable here runs the portable one instead.
BlockResult convertblocks(const BlockIO &io, const LineRules &rules, BlockPath path);
