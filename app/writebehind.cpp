#include "app/writebehind.h"

#include <system_error>

WriteBehind::~WriteBehind()
{
    finish();
}

bool WriteBehind::start(WriteFn write, void *ctx)
{
    write_ = write;
    ctx_ = ctx;
    try {
        thread_ = std::thread(&WriteBehind::run, this);
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

int WriteBehind::put(const char *buf, std::size_t n)
{
    std::unique_lock<std::mutex> hold(lock_);
    if (failed_)
        return -1;
    queue_[handed_ % BLOCKRING] = Block{buf, n};
    handed_++;
    changed_.notify_all();
    changed_.wait(hold, [this] { return handed_ - written_ < BLOCKRING || failed_; });
    return failed_ ? -1 : 0;
}

int WriteBehind::finish()
{
    if (!thread_.joinable())
        return failed_ ? -1 : 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        ending_ = true;
        changed_.notify_all();
    }
    thread_.join();
    return failed_ ? -1 : 0;
}

void WriteBehind::run()
{
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [this] { return written_ != handed_ || ending_; });
        if (written_ == handed_)
            return;   // ending, and every block done with
        const Block block = queue_[written_ % BLOCKRING];
        const bool skip = failed_;
        hold.unlock();
        const bool ok = skip || write_(ctx_, block.buf, block.n) == 0;
        hold.lock();
        if (!ok)
            failed_ = true;
        written_++;
        changed_.notify_all();
    }
}
