// Writes the blocks of a new file on a helper thread, so that the conversion
// goes on while the kernel takes in the bytes and hands them to the disk. The
// blocks are written in the order they come, each whole; once a write has
// failed, nothing more is written.
#pragma once

#include "incw/blockconv.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

class WriteBehind {
public:
    WriteBehind() = default;
    WriteBehind(const WriteBehind &) = delete;
    WriteBehind &operator=(const WriteBehind &) = delete;
    ~WriteBehind();

    // Writes n bytes whole: 0, or -1 on a failure.
    using WriteFn = int (*)(void *ctx, const char *buf, std::size_t n);

    // Starts the thread that writes each block with write(ctx, ...). False
    // when no thread can be started: then the caller writes the blocks itself.
    bool start(WriteFn write, void *ctx);
    // Hands over the n bytes at buf, which must stay as they are until they
    // are written. Returns once at most BLOCKRING - 1 blocks, this one
    // included, are still waiting or being written: 0, or -1 once a write has
    // failed (this block is then dropped).
    int put(const char *buf, std::size_t n);
    // Waits until every block handed over is written and ends the thread: 0,
    // or -1 when a write failed.
    int finish();

private:
    void run();

    struct Block {
        const char *buf;
        std::size_t n;
    };
    std::mutex lock_;
    std::condition_variable changed_;
    Block queue_[BLOCKRING] = {};
    unsigned handed_ = 0;    // blocks handed over so far
    unsigned written_ = 0;   // of those, the blocks done with
    bool failed_ = false;
    bool ending_ = false;
    WriteFn write_ = nullptr;
    void *ctx_ = nullptr;
    std::thread thread_;
};
