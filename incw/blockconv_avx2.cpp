// The conversion engine's AVX2 path. This source alone is compiled with AVX2,
// BMI1 and BMI2 on x86 targets (see CMakeLists.txt); its code runs only once
// the CPU has been found to have them.
#include "incw/blockconv_core.h"

#if defined(__AVX2__) && defined(__BMI__) && defined(__BMI2__)
#include <immintrin.h>

namespace {

// Two 32-byte vectors; the same tests as the SSE2 path.
struct Avx2Ops {
    static std::uint64_t mask(__m256i t)
    {
        return static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(t)));
    }

    static __m256i load(const unsigned char *p)
    {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    }

    static std::uint64_t specials(const unsigned char *p)
    {
        const __m256i lift = _mm256_set1_epi8(0x7F - 13);
        return ~(mask(_mm256_adds_epu8(load(p), lift)) |
                 mask(_mm256_adds_epu8(load(p + 32), lift)) << 32);
    }

    // A byte equals its entry in a table looked up by its low four bits only
    // when it is tab, LF or CR (a byte with its top bit set looks up 0).
    static std::uint64_t tabcrlf(const unsigned char *p)
    {
        const __m256i table = _mm256_setr_epi8(1, 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', 0, 0,
                                               '\r', 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, '\t',
                                               '\n', 0, 0, '\r', 0, 0);
        const __m256i a = load(p);
        const __m256i b = load(p + 32);
        return mask(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, a), a)) |
               mask(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, b), b)) << 32;
    }

    static __m256i stopbytes(__m256i v)
    {
        return _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')),
                               _mm256_cmpeq_epi8(v, _mm256_set1_epi8(-1)));
    }

    static std::uint64_t stops(const unsigned char *p)
    {
        return mask(stopbytes(load(p))) | mask(stopbytes(load(p + 32))) << 32;
    }

    static bool anystop(const unsigned char *p)
    {
        __m256i t = _mm256_or_si256(stopbytes(load(p)), stopbytes(load(p + 32)));
        return !_mm256_testz_si256(t, t);
    }

    static void copy32(char *d, const char *s)
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s)));
    }

    static void copy64(char *d, const unsigned char *s)
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d), load(s));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + 32), load(s + 32));
    }
};

}  // namespace

bool blockconv::avx2built()
{
    return true;
}

BlockResult blockconv::convertavx2(const BlockIO &io, const LineRules &rules, unsigned char *in,
                                   char *own)
{
    return convertwith<Avx2Ops>(io, rules, in, own);
}

#else

bool blockconv::avx2built()
{
    return false;
}

// Never chosen: avx2built() says so.
BlockResult blockconv::convertavx2(const BlockIO &io, const LineRules &rules, unsigned char *in,
                                   char *own)
{
    return convertscalar(io, rules, in, own);
}

#endif
