// The conversion engine's AVX2 path. This source alone is compiled with AVX2
// on x86 targets (see CMakeLists.txt); its code runs only once the CPU has
// been found to have it.
#include "incw/blockconv_core.h"

#if defined(__AVX2__)
#include <immintrin.h>

namespace {

// Two 32-byte vectors; the same tests as the SSE2 path.
struct Avx2Ops {
    static std::uint64_t mask(__m256i t)
    {
        return static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(t)));
    }

    static std::uint64_t specials(const unsigned char *p)
    {
        const __m256i thirteen = _mm256_set1_epi8(13);
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
        return mask(_mm256_cmpeq_epi8(_mm256_min_epu8(a, thirteen), a)) |
               mask(_mm256_cmpeq_epi8(_mm256_min_epu8(b, thirteen), b)) << 32;
    }

    static std::uint64_t stops(const unsigned char *p)
    {
        const __m256i lf = _mm256_set1_epi8('\n');
        const __m256i ff = _mm256_set1_epi8(-1);
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
        return mask(_mm256_or_si256(_mm256_cmpeq_epi8(a, lf), _mm256_cmpeq_epi8(a, ff))) |
               mask(_mm256_or_si256(_mm256_cmpeq_epi8(b, lf), _mm256_cmpeq_epi8(b, ff))) << 32;
    }
};

}  // namespace

bool blockconv::avx2built()
{
    return true;
}

BlockResult blockconv::convertavx2(const BlockIO &io, const LineRules &rules, unsigned char *in,
                                   char *out)
{
    return convertwith<Avx2Ops>(io, rules, in, out);
}

#else

bool blockconv::avx2built()
{
    return false;
}

// Never chosen: avx2built() says so.
BlockResult blockconv::convertavx2(const BlockIO &io, const LineRules &rules, unsigned char *in,
                                   char *out)
{
    return convertscalar(io, rules, in, out);
}

#endif
