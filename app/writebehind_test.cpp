#include "app/writebehind.h"

#include "incw/blockconv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A write function that keeps what it is given. It can fail one call, and
// take its time: then it also checks that the bytes did not change while it
// was writing them, and the ring fills up.
struct Recorder {
    int failat = -1;   // the call of this number (from 0) fails
    std::chrono::microseconds delay{0};

    std::mutex lock;
    std::vector<std::string> writes;   // each call's bytes, the failed one too
    std::atomic<int> done{0};          // calls returned
    std::atomic<bool> changed{false};  // bytes changed during a write
};

int record(void *ctx, const char *buf, std::size_t n)
{
    auto *r = static_cast<Recorder *>(ctx);
    std::string bytes(buf, n);
    if (r->delay.count() > 0) {
        std::this_thread::sleep_for(r->delay);
        if (bytes.compare(0, n, buf, n) != 0)
            r->changed = true;
    }
    int call;
    {
        std::lock_guard<std::mutex> hold(r->lock);
        call = static_cast<int>(r->writes.size());
        r->writes.push_back(std::move(bytes));
    }
    r->done++;
    return call == r->failat ? -1 : 0;
}

constexpr std::size_t SIZE = 4000;

// What the k-th block holds: a length and a byte of its own.
std::string blockbytes(int k)
{
    return std::string(SIZE - 100 * static_cast<std::size_t>(k % 7), static_cast<char>('a' + k));
}

// Blocks lent, filled whole and handed over, as the engine does: in the
// order given, and no block lent while a write of it is still to be done,
// however slow the writes. A buffer of the caller's own goes too.
TEST(WriteBehind, WritesInOrderAndLendsNoBlockInUse)
{
    for (auto delay : {0us, 300us, 3000us}) {
        SCOPED_TRACE("a write takes " + std::to_string(delay.count()) + " us");
        Recorder rec;
        rec.delay = delay;
        WriteBehind behind;
        ASSERT_TRUE(behind.start(record, &rec));
        const std::string own = "the caller's own bytes";
        std::vector<std::string> want;
        std::vector<const char *> handed;   // each put's buffer
        std::set<const char *> lent;
        for (int k = 0; k < 14; k++) {
            char *b = behind.block(SIZE);
            ASSERT_NE(b, nullptr);
            lent.insert(b);
            // Its last write was done: calls return in the order of the puts.
            for (int j = static_cast<int>(handed.size()) - 1; j >= 0; j--) {
                if (handed[static_cast<std::size_t>(j)] == b) {
                    EXPECT_GT(rec.done.load(), j) << "block " << k << " lent while in use";
                    break;
                }
            }
            memset(b, '?', SIZE);   // every byte of the room asked for
            const std::string bytes = blockbytes(k);
            memcpy(b, bytes.data(), bytes.size());
            EXPECT_EQ(behind.put(b, bytes.size()), 0);
            handed.push_back(b);
            want.push_back(bytes);
            if (k == 5) {
                EXPECT_EQ(behind.put(own.data(), own.size()), 0);
                handed.push_back(own.data());
                want.push_back(own);
            }
        }
        EXPECT_EQ(behind.finish(), 0);
        EXPECT_EQ(rec.writes, want);
        EXPECT_FALSE(rec.changed) << "a block changed while it was being written";
        EXPECT_EQ(lent.size(), static_cast<std::size_t>(WriteBehind::BLOCKRING));
    }
}

// Once a write has failed, nothing more is written: the puts that follow
// are refused (as soon as the failure is known; the puts before it may have
// been taken), and finish reports it.
TEST(WriteBehind, NothingIsWrittenAfterAFailedWrite)
{
    struct FailCase {
        int failat;
        std::chrono::microseconds delay;
    };
    const FailCase cases[] = {{0, 0us}, {0, 2000us}, {1, 0us}, {3, 500us}, {9, 0us}, {9, 1000us}};
    for (const FailCase &c : cases) {
        SCOPED_TRACE("write " + std::to_string(c.failat) + " fails, writes take " +
                     std::to_string(c.delay.count()) + " us");
        Recorder rec;
        rec.failat = c.failat;
        rec.delay = c.delay;
        WriteBehind behind;
        ASSERT_TRUE(behind.start(record, &rec));
        bool refused = false;
        for (int k = 0; k < 10; k++) {
            char *b = behind.block(SIZE);
            ASSERT_NE(b, nullptr);
            const std::string bytes = blockbytes(k);
            memcpy(b, bytes.data(), bytes.size());
            const int r = behind.put(b, bytes.size());
            if (refused) {
                EXPECT_EQ(r, -1) << "put " << k << " taken after one was refused";
            }
            refused = refused || r != 0;
            // By now the failed write is done: its block was lent again.
            if (k >= c.failat + WriteBehind::BLOCKRING) {
                EXPECT_TRUE(refused) << "put " << k << " taken after the failure was known";
            }
        }
        EXPECT_EQ(behind.finish(), -1);
        ASSERT_EQ(rec.writes.size(), static_cast<std::size_t>(c.failat) + 1)
            << "written after the failure";
        for (int k = 0; k <= c.failat; k++)
            EXPECT_EQ(rec.writes[static_cast<std::size_t>(k)], blockbytes(k));
    }
}

// One WriteBehind serves file after file: a failure is forgotten at the next
// start, and the same blocks are lent again until a larger size is asked
// for. Without a thread, put refuses and finish has nothing to wait for.
TEST(WriteBehind, ServesFileAfterFile)
{
    WriteBehind behind;
    EXPECT_EQ(behind.finish(), 0);
    EXPECT_EQ(behind.put("x", 1), -1);

    auto onefile = [&behind](Recorder &rec, std::size_t size, int blocks,
                             std::set<char *> *lent) {
        if (!behind.start(record, &rec)) {
            ADD_FAILURE() << "no thread";
            return -2;
        }
        for (int k = 0; k < blocks; k++) {
            char *b = behind.block(size);
            if (b == nullptr) {
                ADD_FAILURE() << "no block";
                break;
            }
            lent->insert(b);
            memset(b, 'a' + k, size);
            behind.put(b, size);
        }
        return behind.finish();
    };

    std::set<char *> first, second, larger;
    Recorder failing;
    failing.failat = 2;
    EXPECT_EQ(onefile(failing, SIZE, 9, &first), -1);
    Recorder fine;
    EXPECT_EQ(onefile(fine, SIZE, 9, &second), 0);
    EXPECT_EQ(fine.writes.size(), 9u);
    EXPECT_EQ(second, first) << "the blocks were not kept";
    Recorder big;
    EXPECT_EQ(onefile(big, 3 * SIZE, 6, &larger), 0);
    ASSERT_EQ(big.writes.size(), 6u);
    EXPECT_EQ(big.writes[5], std::string(3 * SIZE, 'f'));
    EXPECT_EQ(larger.size(), static_cast<std::size_t>(WriteBehind::BLOCKRING));
}

// The engine through attach: the same bytes as with its own block and
// writes done at once, over many blocks and slow writes; a failed write ends
// the conversion with nothing written after it.
struct Conversion {
    const std::string *input;
    std::size_t pos = 0;
    Recorder *rec;
    WriteBehind *behind = nullptr;
};

long readinput(void *ctx, char *buf, std::size_t n)
{
    auto *c = static_cast<Conversion *>(ctx);
    const std::size_t take = std::min(n, c->input->size() - c->pos);
    memcpy(buf, c->input->data() + c->pos, take);
    c->pos += take;
    return static_cast<long>(take);
}

int writeout(void *ctx, const char *buf, std::size_t n)
{
    return record(static_cast<Conversion *>(ctx)->rec, buf, n);
}

WriteBehind *behindof(void *ctx)
{
    return static_cast<Conversion *>(ctx)->behind;
}

TEST(WriteBehind, CarriesTheEngine)
{
    std::string input;
    for (int i = 0; input.size() < 1500000; i++)
        input += std::string(static_cast<std::size_t>(i % 5), '\t') +
                 std::string(static_cast<std::size_t>(i % 97), 'w') + (i % 3 ? "\r\n" : "\n");
    const LineRules rules;
    Recorder direct;
    Conversion plain{&input, 0, &direct};
    const BlockResult want = convertblocks(BlockIO{readinput, writeout, &plain}, rules);
    ASSERT_EQ(want.end, BlockEnd::Done);
    std::string wantout;
    for (const std::string &w : direct.writes)
        wantout += w;

    const int failures[] = {-1, 0, 3};
    for (int failat : failures) {
        SCOPED_TRACE("write " + std::to_string(failat) + " fails");
        Recorder rec;
        rec.delay = 400us;
        rec.failat = failat;
        WriteBehind behind;
        Conversion conv{&input, 0, &rec};
        BlockIO io{readinput, writeout, &conv};
        ASSERT_TRUE(behind.start(writeout, &conv));
        conv.behind = &behind;
        WriteBehind::attach<behindof>(io);
        const BlockResult got = convertblocks(io, rules);
        EXPECT_FALSE(rec.changed) << "a block changed while it was being written";
        if (failat < 0) {
            EXPECT_EQ(got.end, BlockEnd::Done);
            EXPECT_EQ(got.lines, want.lines);
            std::string out;
            for (const std::string &w : rec.writes)
                out += w;
            EXPECT_EQ(out, wantout);
            EXPECT_GT(rec.writes.size(), 2u * WriteBehind::BLOCKRING);
        } else {
            EXPECT_EQ(got.end, BlockEnd::WriteError);
            EXPECT_EQ(rec.writes.size(), static_cast<std::size_t>(failat) + 1);
        }
    }
}

}  // namespace
