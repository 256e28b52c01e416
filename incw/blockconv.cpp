// The conversion engine: the portable path, the SSE2 path, the choice between
// them and the AVX2 path (blockconv_avx2.cpp), and the block buffers.
#include "incw/blockconv.h"

#include "incw/blockconv_core.h"

#include <bit>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Eight bytes at a time in a 64-bit word, byte i of the input in bits 8i..8i+7
// on any byte order; the result of each test is the top bit of each byte.
struct ScalarOps {
    static constexpr std::uint64_t LOW7 = 0x7F7F7F7F7F7F7F7Full;
    static constexpr std::uint64_t TOP = 0x8080808080808080ull;
    static constexpr std::uint64_t ONES = 0x0101010101010101ull;

    static std::uint64_t load(const unsigned char *p)
    {
        std::uint64_t x;
        memcpy(&x, p, 8);
        if constexpr (std::endian::native == std::endian::big)
            x = __builtin_bswap64(x);
        return x;
    }

    // The top bit of each byte to one bit per byte, byte i to bit i.
    static std::uint64_t pack(std::uint64_t tops)
    {
        return ((tops >> 7) * 0x0102040810204080ull) >> 56;
    }

    // Bytes of at most 13: neither above 13 in their low seven bits nor with
    // the top bit set. No byte's sum carries into the next one.
    static std::uint64_t atmost13(std::uint64_t x)
    {
        return ~(((x & LOW7) + ONES * (0x7F - 13)) | x) & TOP;
    }

    // Bytes that are 0.
    static std::uint64_t zero(std::uint64_t x)
    {
        return ~(((x & LOW7) + LOW7) | x) & TOP;
    }

    // Bytes that are 0xFF.
    static std::uint64_t allones(std::uint64_t x)
    {
        return ((x & LOW7) + ONES) & x & TOP;
    }

    static std::uint64_t tabcrlfbytes(std::uint64_t x)
    {
        return zero(x ^ (ONES * '\t')) | zero(x ^ (ONES * '\n')) | zero(x ^ (ONES * '\r'));
    }

    static std::uint64_t stopbytes(std::uint64_t x)
    {
        return zero(x ^ (ONES * '\n')) | allones(x);
    }

    // One bit a byte of the window for a test of its eight words.
    template <std::uint64_t (*Test)(std::uint64_t)>
    static std::uint64_t bits(const unsigned char *p)
    {
        std::uint64_t m = 0;
        for (unsigned i = 0; i < 8; i++) {
            std::uint64_t t = Test(load(p + 8 * i));
            if (t != 0)
                m |= pack(t) << (8 * i);
        }
        return m;
    }

    static std::uint64_t specials(const unsigned char *p)
    {
        return bits<atmost13>(p);
    }

    static std::uint64_t tabcrlf(const unsigned char *p)
    {
        return bits<tabcrlfbytes>(p);
    }

    static std::uint64_t stops(const unsigned char *p)
    {
        return bits<stopbytes>(p);
    }

    static bool anystop(const unsigned char *p)
    {
        std::uint64_t t = 0;
        for (unsigned i = 0; i < 8; i++)
            t |= stopbytes(load(p + 8 * i));
        return t != 0;
    }

    static void copy32(char *d, const char *s)
    {
        memcpy(d, s, 32);
    }

    static void copy64(char *d, const unsigned char *s)
    {
        memcpy(d, s, 64);
    }
};

#if defined(__SSE2__)
// Four 16-byte vectors. A byte is above 13 when adding 114 with unsigned
// saturation sets its top bit: one add finds tab, LF, CR and NUL together.
struct Sse2Ops {
    static std::uint64_t mask(__m128i t)
    {
        return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(t)));
    }

    static __m128i load(const unsigned char *p)
    {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    }

    static std::uint64_t specials(const unsigned char *p)
    {
        const __m128i lift = _mm_set1_epi8(0x7F - 13);
        std::uint64_t above = 0;
        for (unsigned i = 0; i < 4; i++)
            above |= mask(_mm_adds_epu8(load(p + 16 * i), lift)) << (16 * i);
        return ~above;
    }

    static std::uint64_t tabcrlf(const unsigned char *p)
    {
        std::uint64_t m = 0;
        for (unsigned i = 0; i < 4; i++) {
            const __m128i v = load(p + 16 * i);
            const __m128i t = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')),
                             _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
            m |= mask(t) << (16 * i);
        }
        return m;
    }

    static __m128i stopbytes(__m128i v)
    {
        return _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
                            _mm_cmpeq_epi8(v, _mm_set1_epi8(-1)));
    }

    static std::uint64_t stops(const unsigned char *p)
    {
        std::uint64_t m = 0;
        for (unsigned i = 0; i < 4; i++)
            m |= mask(stopbytes(load(p + 16 * i))) << (16 * i);
        return m;
    }

    static bool anystop(const unsigned char *p)
    {
        __m128i t = _mm_or_si128(_mm_or_si128(stopbytes(load(p)), stopbytes(load(p + 16))),
                                 _mm_or_si128(stopbytes(load(p + 32)), stopbytes(load(p + 48))));
        return _mm_movemask_epi8(t) != 0;
    }

    static void copy32(char *d, const char *s)
    {
        for (unsigned i = 0; i < 2; i++)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 16 * i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 16 * i)));
    }

    static void copy64(char *d, const unsigned char *s)
    {
        for (unsigned i = 0; i < 4; i++)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 16 * i), load(s + 16 * i));
    }
};
#endif

// The AVX2 path also uses the bit instructions of BMI1 and BMI2, which come
// with AVX2 on every CPU known to have it; all three are checked.
bool cpuhasavx2()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2");
#else
    return false;
#endif
}

}  // namespace

BlockResult blockconv::convertscalar(const BlockIO &io, const LineRules &rules,
                                     unsigned char *in, char *own)
{
    return convertwith<ScalarOps>(io, rules, in, own);
}

BlockResult blockconv::convertsse2(const BlockIO &io, const LineRules &rules,
                                   unsigned char *in, char *own)
{
#if defined(__SSE2__)
    return convertwith<Sse2Ops>(io, rules, in, own);
#else
    return convertwith<ScalarOps>(io, rules, in, own);
#endif
}

bool blockpathusable(BlockPath path)
{
    switch (path) {
    case BlockPath::Scalar:
        return true;
    case BlockPath::Sse2:
#if defined(__SSE2__)
        return true;
#else
        return false;
#endif
    case BlockPath::Avx2: {
        static const bool usable = blockconv::avx2built() && cpuhasavx2();
        return usable;
    }
    }
    return false;
}

BlockPath blockpathbest()
{
    if (blockpathusable(BlockPath::Avx2))
        return BlockPath::Avx2;
    if (blockpathusable(BlockPath::Sse2))
        return BlockPath::Sse2;
    return BlockPath::Scalar;
}

namespace {

// The engine's blocks, kept from one conversion to the next: a run of many
// small files then allocates them once, not twice a file. Left uninitialised:
// only the bytes used are ever touched.
struct Blocks {
    std::unique_ptr<unsigned char[]> in;
    std::unique_ptr<char[]> out;   // the output block, when the sink lends none
    size_t outsize = 0;            // the room it has
};

// The input block, and the output block with room for outsize bytes when own
// is set (else null).
Blocks &blocksfor(size_t outsize, bool own)
{
    using namespace blockconv;
    static Blocks b;
    if (!b.in)
        b.in.reset(new unsigned char[INBLOCK + INPAD]);
    if (own && b.outsize < outsize) {
        b.out.reset();
        b.out.reset(new char[outsize]);
        b.outsize = outsize;
    }
    return b;
}

}  // namespace

BlockResult convertblocks(const BlockIO &io, const LineRules &rules, BlockPath path)
{
    using namespace blockconv;
    const bool own = io.block == nullptr;
    Blocks &b = blocksfor(outblocksize(rules), own);
    char *const out = own ? b.out.get() : nullptr;
    if (!blockpathusable(path))
        path = BlockPath::Scalar;
    switch (path) {
    case BlockPath::Avx2:
        return convertavx2(io, rules, b.in.get(), out);
    case BlockPath::Sse2:
        return convertsse2(io, rules, b.in.get(), out);
    case BlockPath::Scalar:
        break;
    }
    return convertscalar(io, rules, b.in.get(), out);
}

BlockResult convertblocks(const BlockIO &io, const LineRules &rules)
{
    return convertblocks(io, rules, blockpathbest());
}
