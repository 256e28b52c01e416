// The conversion engine, one byte at a time over private block buffers: the
// line reader's rules applied to bytes taken from a block read whole.
#include "incw/blockconv.h"

#include "incw/fgetstrw.h"

#include <cstring>
#include <memory>

namespace {

constexpr size_t INBLOCK = 128 * 1024;
constexpr size_t OUTBLOCK = 128 * 1024;

class Engine {
public:
    Engine(const BlockIO &io, const LineRules &rules) : io_(io), rules_(rules) {}

    BlockResult run()
    {
        std::int64_t lines = 0;
        while (!eof_) {
            int r = readline();
            if (failed_)
                return {BlockEnd::ReadError, lines};
            if (fatal_)
                return {flush() ? BlockEnd::Fatal : BlockEnd::WriteError, lines};
            if (r == -1)
                break;
            if (!keepline())
                return {BlockEnd::WriteError, lines};
            lines++;
        }
        return {flush() ? BlockEnd::Done : BlockEnd::WriteError, lines};
    }

private:
    // The next byte of the input, or -1 at its end (which sets eof_) or on an
    // error (which sets failed_).
    int getbyte()
    {
        if (inpos_ == inlen_) {
            if (eof_ || failed_)
                return -1;
            long n = io_.read(io_.ctx, in_.get(), INBLOCK);
            if (n <= 0) {
                (n < 0 ? failed_ : eof_) = true;
                return -1;
            }
            inpos_ = 0;
            inlen_ = static_cast<size_t>(n);
        }
        return static_cast<unsigned char>(in_[inpos_++]);
    }

    // One line into the line buffer, as the line reader reads it.
    int readline()
    {
        len_ = 0;
        int c = 0;
        size_t cap = static_cast<size_t>(rules_.cap);
        do {
            c = getbyte();
            if (c == '\t' && rules_.tabwidth > 0) {
                for (int k = 0; k < rules_.tabwidth && len_ < cap; k++)
                    line_[len_++] = ' ';
            } else if (c == -1 || c == '\n') {
                break;
            } else if (c != '\r') {
                line_[len_++] = static_cast<char>(c);
            }
        } while (len_ < cap);
        if (rules_.strip && c != '\n')
            c = discardrest();
        if (c == -1 && len_ > 0)
            return '\n';
        return c;
    }

    int discardrest()
    {
        long dropped = 0;
        for (;;) {
            int c = getbyte();
            if (c == '\n' || c == 0xFF || c == -1)
                return c;
            if (++dropped >= DISCARD_LIMIT) {
                fatal_ = true;
                return -1;
            }
        }
    }

    // The line as the loop writes it: up to its first NUL, trimmed under
    // /TRIM, left out when empty.
    bool keepline()
    {
        const char *s = line_.get();
        size_t n = strnlen(s, len_);
        if (rules_.trim) {
            while (n > 0 && (*s == ' ' || *s == '\t')) {
                s++;
                n--;
            }
            while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t'))
                n--;
        }
        if (n == 0)
            return true;
        if (OUTBLOCK - outlen_ < n + 2 && !flush())
            return false;
        if (n + 2 > OUTBLOCK)
            return io_.write(io_.ctx, s, n) == 0 && io_.write(io_.ctx, "\r\n", 2) == 0;
        memcpy(out_.get() + outlen_, s, n);
        memcpy(out_.get() + outlen_ + n, "\r\n", 2);
        outlen_ += n + 2;
        return true;
    }

    bool flush()
    {
        size_t n = outlen_;
        outlen_ = 0;
        return n == 0 || io_.write(io_.ctx, out_.get(), n) == 0;
    }

    const BlockIO &io_;
    const LineRules &rules_;
    std::unique_ptr<char[]> in_{new char[INBLOCK]};
    std::unique_ptr<char[]> out_{new char[OUTBLOCK]};
    std::unique_ptr<char[]> line_{new char[static_cast<size_t>(rules_.cap) + 1]};
    size_t inpos_ = 0, inlen_ = 0, outlen_ = 0, len_ = 0;
    bool eof_ = false, failed_ = false, fatal_ = false;
};

}  // namespace

BlockResult convertblocks(const BlockIO &io, const LineRules &rules)
{
    Engine e(io, rules);
    return e.run();
}
