#include "incw/blockconv.h"

#include "incw/fgetstrw.h"
#include "incw/strhelp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

struct Converted {
    std::string out;
    std::int64_t lines = 0;
    bool fatal = false;
};

// What the line loop over the line reader makes of input.
Converted reference(const std::string &input, const LineRules &rules)
{
    Converted c;
    FILE *in = tmpfile();
    if (in == nullptr || fwrite(input.data(), 1, input.size(), in) != input.size()) {
        ADD_FAILURE() << "cannot make a temporary stream";
        return c;
    }
    rewind(in);
    std::vector<char> line(static_cast<size_t>(rules.cap) + 1);
    while (!feof(in)) {
        if (fgetstr(line.data(), rules.cap, in, rules.tabwidth, rules.strip) == -1)
            break;
        if (rules.trim)
            trimchars(line.data(), "\t ");
        if (line[0] != '\0')
            c.out += std::string(line.data()) + "\r\n";
        c.lines++;
    }
    fclose(in);
    return c;
}

// Gives the input in pieces of random size and keeps the output.
struct Ends {
    const std::string *data;
    size_t pos;
    std::mt19937 *rng;
    std::string out;
};

long readsome(void *ctx, char *buf, size_t n)
{
    auto *s = static_cast<Ends *>(ctx);
    size_t left = s->data->size() - s->pos;
    size_t take = std::min({n, left, static_cast<size_t>((*s->rng)() % 5000 + 1)});
    s->data->copy(buf, take, s->pos);
    s->pos += take;
    return static_cast<long>(take);
}

int keep(void *ctx, const char *buf, size_t n)
{
    static_cast<Ends *>(ctx)->out.append(buf, n);
    return 0;
}

TEST(BlockConv, EqualsTheLineLoopOnRandomInput)
{
    std::mt19937 rng(12345);
    const char alphabet[] = "ab \t\r\n\n\0\xff\x1a";
    for (int round = 0; round < 3000; round++) {
        std::string input;
        size_t len = rng() % 3000;
        for (size_t i = 0; i < len; i++)
            input += alphabet[rng() % (sizeof alphabet - 1)];
        LineRules rules;
        rules.cap = std::vector<int>{1, 2, 3, 4, 7, 16, 1024}[rng() % 7];
        rules.tabwidth = static_cast<int>(rng() % 22) - 1;
        rules.strip = static_cast<int>(rng() % 2);
        rules.trim = static_cast<int>(rng() % 2);
        Converted want = reference(input, rules);
        Ends ends{&input, 0, &rng, ""};
        BlockResult got = convertblocks(BlockIO{readsome, keep, &ends}, rules);
        ASSERT_EQ(got.end, BlockEnd::Done);
        ASSERT_EQ(ends.out, want.out) << "round " << round;
        ASSERT_EQ(got.lines, want.lines) << "round " << round;
    }
}

}  // namespace
