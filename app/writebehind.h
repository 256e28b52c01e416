// Writes the blocks of a new file on a helper thread, so that the conversion
// goes on while the kernel takes in the bytes and hands them to the disk. The
// blocks are written in the order they come, each whole, through a write
// function of the caller's; once a write has failed, nothing more is written.
//
// It is the engine's sink for large files: it lends the output blocks from a
// ring of its own, so that a block is filled again only once its write is
// done, and no block is copied. Keep one for the whole run: its blocks are
// allocated once (again only for a larger size) and serve every file. With
// the caller's context Ctx holding a pointer to it:
//
//     WriteBehind *behindof(void *ctx) { return static_cast<Ctx *>(ctx)->behind; }
//
//     BlockIO io{readsome, writesome, &ctx};   // writesome: a WriteFn over ctx
//     if (behind.start(writesome, &ctx)) {      // else writesome writes at once
//         ctx.behind = &behind;
//         WriteBehind::attach<behindof>(io);
//     }
//     BlockResult r = convertblocks(io, rules);   // finish is called in there
//
// The write function runs on the helper thread, the engine's read on the
// caller's: what they both reach through ctx must not change while the
// conversion runs.
#pragma once

#include "incw/blockconv.h"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

class WriteBehind {
public:
    // Writes the n bytes of buf whole: 0, or -1 on failure.
    using WriteFn = int (*)(void *ctx, const char *buf, std::size_t n);
    // The blocks of the ring: up to BLOCKRING - 1 written while the engine
    // fills the next one.
    static constexpr int BLOCKRING = 4;

    WriteBehind() = default;
    WriteBehind(const WriteBehind &) = delete;
    WriteBehind &operator=(const WriteBehind &) = delete;
    ~WriteBehind();

    // Starts the thread that writes, through write(ctx, ...), what put hands
    // over. False when no thread can be started: then the caller writes
    // itself. Each start is ended by finish; a failure of an earlier file is
    // forgotten.
    bool start(WriteFn write, void *ctx);
    // A block of the ring that no write is using (waits until the oldest
    // one's write is done), with room for n bytes; null when it cannot be
    // allocated. The blocks are lent in turn: asking for one ends the use of
    // the one lent before. Also before start.
    char *block(std::size_t n);
    // Hands over the n bytes at buf (from a block of the ring or not), which
    // must stay as they are until they are written: 0, or -1 once a write
    // has failed, or without a thread (buf is then dropped). Waits only when
    // BLOCKRING writes are still to be done.
    int put(const char *buf, std::size_t n);
    // Waits until every block handed over is written or dropped, and ends
    // the thread: 0, or -1 when a write failed. Also without a thread.
    int finish();

    // Sets io.block, io.write and io.finish to those of the WriteBehind that
    // of(io.ctx) gives, io.ctx being the caller's (see the top of this file).
    template <WriteBehind *(*of)(void *ctx)>
    static void attach(BlockIO &io)
    {
        io.block = [](void *ctx, std::size_t n) { return of(ctx)->block(n); };
        io.write = [](void *ctx, const char *buf, std::size_t n) {
            return of(ctx)->put(buf, n);
        };
        io.finish = [](void *ctx) { return of(ctx)->finish(); };
    }

private:
    void run();

    // A write handed over, and the ring's block it lies in (-1: none).
    struct Pending {
        const char *buf;
        std::size_t n;
        int ring;
    };

    // Touched by the caller's thread alone.
    std::unique_ptr<char[]> ring_[BLOCKRING];
    std::size_t size_ = 0;   // the room of each block of the ring
    int next_ = 0;           // the block lent next

    // Shared with the helper thread, under lock_.
    std::mutex lock_;
    std::condition_variable queued_;   // a write handed over, or the end
    std::condition_variable done_;     // a write done with
    Pending queue_[BLOCKRING] = {};
    unsigned handed_ = 0;    // writes handed over since start
    unsigned written_ = 0;   // of those, the writes done with
    int inuse_[BLOCKRING] = {};   // writes not done with, of each block
    bool failed_ = false;
    bool ending_ = false;

    WriteFn write_ = nullptr;
    void *ctx_ = nullptr;
    std::thread thread_;
};
