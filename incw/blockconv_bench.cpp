// Measures the conversion engine alone: a file held in memory is handed over
// in reads of 128 KiB, the output is only counted. Not built by default:
//
//     cmake --build build/release --target blockconv_bench
//     blockconv_bench FILE [scalar|sse2|avx2|best] [ROUNDS] [/W] [/TRIM] [/T=x] [/LEND]
//
// /LEND: the output blocks are lent by the sink, from a ring of four, as the
// helper thread that writes large files lends them.
//
// Under callgrind, count the engine's instructions only with
//     --toggle-collect='convertblocks(BlockIO const&, LineRules const&, BlockPath)'
#include "incw/blockconv.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Source {
    const std::vector<char> *data;
    size_t pos = 0;
    size_t written = 0;
};

// The ring of blocks that /LEND lends in turn, kept over the rounds.
struct Ring {
    std::unique_ptr<char[]> blocks[4];
    size_t size = 0;
    unsigned next = 0;
};
Ring ring;

char *lend(void *, size_t n)
{
    if (ring.size < n) {
        for (auto &b : ring.blocks)
            b.reset(new char[n]);
        ring.size = n;
    }
    ring.next = (ring.next + 1) % 4;
    return ring.blocks[ring.next].get();
}

int nowait(void *)
{
    return 0;
}

long readsome(void *ctx, char *buf, size_t n)
{
    auto *s = static_cast<Source *>(ctx);
    size_t take = std::min({n, size_t{128 * 1024}, s->data->size() - s->pos});
    memcpy(buf, s->data->data() + s->pos, take);
    s->pos += take;
    return static_cast<long>(take);
}

int count(void *ctx, const char *, size_t n)
{
    static_cast<Source *>(ctx)->written += n;
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: blockconv_bench FILE [scalar|sse2|avx2|best] [ROUNDS] "
                        "[/W] [/TRIM] [/T=x] [/LEND]\n");
        return 2;
    }
    FILE *f = fopen(argv[1], "rb");
    if (f == nullptr) {
        perror(argv[1]);
        return 2;
    }
    std::vector<char> data;
    char chunk[1 << 16];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        data.insert(data.end(), chunk, chunk + n);
    fclose(f);

    BlockPath path = blockpathbest();
    std::string name = argc > 2 ? argv[2] : "best";
    if (name == "scalar")
        path = BlockPath::Scalar;
    else if (name == "sse2")
        path = BlockPath::Sse2;
    else if (name == "avx2")
        path = BlockPath::Avx2;
    if (!blockpathusable(path)) {
        fprintf(stderr, "path %s is not usable here\n", name.c_str());
        return 2;
    }
    int rounds = argc > 3 ? atoi(argv[3]) : 1;
    LineRules rules;
    bool lent = false;
    for (int i = 4; i < argc; i++) {
        if (strcmp(argv[i], "/LEND") == 0)
            lent = true;
        else if (strcmp(argv[i], "/W") == 0)
            rules.strip = 0;
        else if (strcmp(argv[i], "/TRIM") == 0)
            rules.trim = 1;
        else if (strncmp(argv[i], "/T=", 3) == 0)
            rules.tabwidth = atoi(argv[i] + 3);
    }

    double best = 1e30;
    BlockResult r{};
    Source s;
    for (int i = 0; i < rounds; i++) {
        s = Source{&data};
        auto t0 = std::chrono::steady_clock::now();
        BlockIO io{readsome, count, &s};
        if (lent) {
            io.finish = nowait;
            io.block = lend;
        }
        r = convertblocks(io, rules, path);
        std::chrono::duration<double> t = std::chrono::steady_clock::now() - t0;
        best = std::min(best, t.count());
    }
    const char *names[] = {"scalar", "SSE2", "AVX2"};
    printf("%s path (best here: %s): %zu bytes in, %zu out, %lld lines, end %d: "
           "best of %d %.4f s, %.3f ns/byte\n",
           names[static_cast<int>(path)], names[static_cast<int>(blockpathbest())], data.size(),
           s.written, static_cast<long long>(r.lines), static_cast<int>(r.end), rounds, best,
           best * 1e9 / static_cast<double>(data.size()));
    return 0;
}
