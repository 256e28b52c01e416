/*
 * Runs the caller's writes on one helper thread, in the order they are handed over. block lends
 * the ring's buffers, put queues a write in a fixed queue of BLOCKRING entries indexed by the
 * counters handed_ and written_, and run takes them in turn and calls the write function outside
 * the lock. inuse_ counts the writes still pending for each ring block, so block waits until its
 * block is free. done_ wakes block and put, and queued_ wakes run.
 */
#include "app/writebehind.h"

#include <new>
#include <system_error>

WriteBehind::~WriteBehind()
{
    finish();
}

bool WriteBehind::start(WriteFn write, void *ctx)
{
    // Joins any earlier thread first, so the counters below are not reset while it still reads
    // them.
    finish();
    write_ = write;
    ctx_ = ctx;
    handed_ = 0;
    written_ = 0;
    failed_ = false;
    ending_ = false;
    try {
        thread_ = std::thread(&WriteBehind::run, this);
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

char *WriteBehind::block(std::size_t n)
{
    std::unique_lock<std::mutex> hold(lock_);
    if (size_ < n) {
        // A larger size: the whole ring anew, once no write uses it.
        done_.wait(hold, [this] { return written_ == handed_; });
        for (auto &b : ring_)
            b.reset();
        size_ = n;
    }
    // The blocks are lent, handed over and written in turn: the one lent
    // next is the one whose write is the oldest.
    const int i = next_;
    done_.wait(hold, [this, i] { return inuse_[i] == 0; });
    hold.unlock();
    if (!ring_[i]) {
        ring_[i].reset(new (std::nothrow) char[size_]);
        if (!ring_[i])
            return nullptr;
    }
    next_ = (i + 1) % BLOCKRING;
    return ring_[i].get();
}

int WriteBehind::put(const char *buf, std::size_t n)
{
    if (!thread_.joinable())
        return -1;
    int ring = -1;
    // A buffer outside every ring block keeps ring at -1 and holds no block.
    for (int i = 0; i < BLOCKRING; i++)
        if (ring_[i] && buf >= ring_[i].get() && buf < ring_[i].get() + size_)
            ring = i;
    std::unique_lock<std::mutex> hold(lock_);
    // The counters are unsigned, so their difference stays correct across wraparound: handed_ 7
    // and written_ 3 give 4, and put waits.
    done_.wait(hold, [this] { return handed_ - written_ < BLOCKRING || failed_; });
    if (failed_)
        return -1;
    queue_[handed_ % BLOCKRING] = Pending{buf, n, ring};
    if (ring >= 0)
        inuse_[ring]++;
    handed_++;
    queued_.notify_one();
    return 0;
}

int WriteBehind::finish()
{
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            ending_ = true;
        }
        queued_.notify_one();
        thread_.join();
    }
    return failed_ ? -1 : 0;
}

void WriteBehind::run()
{
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        queued_.wait(hold, [this] { return written_ != handed_ || ending_; });
        // Returns only when nothing is queued, so every write handed over is finished before the
        // thread ends.
        if (written_ == handed_)
            return;   // ending, and every write done with
        const Pending w = queue_[written_ % BLOCKRING];
        // After a failure, writes are skipped but still counted, so the waits in block, put and
        // finish still end.
        const bool skip = failed_;
        hold.unlock();
        const bool ok = skip || write_(ctx_, w.buf, w.n) == 0;
        hold.lock();
        if (!ok)
            failed_ = true;
        if (w.ring >= 0)
            inuse_[w.ring]--;
        written_++;
        done_.notify_one();
    }
}
