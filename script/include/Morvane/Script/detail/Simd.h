#pragma once

// The few vector operations that the script readers use, on 16 or 64 bytes at a time: SSE2
// where the compiler targets it (every x86-64 processor has it), plain loops elsewhere, with
// the same results. Bit i of a mask stands for byte i.

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define MORVANE_SCRIPT_SSE2 1
#endif

namespace Morvane::Script::detail::simd {

/// Whether the operations below run on vector registers; when they do not, a word at a time
/// beats them.
inline constexpr bool kVectors =
#if defined(MORVANE_SCRIPT_SSE2)
    true;
#else
    false;
#endif

/// The bytes among the 16 at `p` that equal `c`.
inline unsigned Equal16(const char* p, char c) {
#if defined(MORVANE_SCRIPT_SSE2)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c))));
#else
    unsigned mask = 0;
    for (unsigned i = 0; i < 16; ++i)
        mask |= unsigned{p[i] == c} << i;
    return mask;
#endif
}

/// What a look at 16 bytes for a line found: its breaks (LF or CR), its spaces, and its bytes
/// that are not ASCII.
struct Line16 {
    unsigned breaks = 0, spaces = 0, high = 0;
};

/// The bytes among the 16 at `p` that are LF or CR, U+0020, or not ASCII.
inline Line16 LookAtLine16(const char* p) {
    Line16 found;
#if defined(MORVANE_SCRIPT_SSE2)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    found.breaks = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
        _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')))));
    found.spaces =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' '))));
    found.high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
#else
    for (unsigned i = 0; i < 16; ++i) {
        found.breaks |= unsigned{p[i] == '\n' || p[i] == '\r'} << i;
        found.spaces |= unsigned{p[i] == ' '} << i;
        found.high |= unsigned{(static_cast<unsigned char>(p[i]) & 0x80u) != 0} << i;
    }
#endif
    return found;
}

/// What a look at 64 bytes found: those equal to either of two values, and whether any has
/// the high bit set (which no ASCII byte has).
struct Matches64 {
    std::uint64_t first = 0, second = 0;
    unsigned high = 0; ///< not 0 when a byte is not ASCII
};

/// The bytes among the 64 at `p` that equal `a`, that equal `b`, and that are not ASCII.
inline Matches64 Match64(const char* p, char a, char b) {
    Matches64 found;
#if defined(MORVANE_SCRIPT_SSE2)
    const __m128i as = _mm_set1_epi8(a), bs = _mm_set1_epi8(b);
    __m128i any = _mm_setzero_si128();
    for (int k = 0; k < 4; ++k) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const auto mask = [](__m128i v) {
            return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(v))};
        };
        found.first |= mask(_mm_cmpeq_epi8(bytes, as)) << (16 * k);
        found.second |= mask(_mm_cmpeq_epi8(bytes, bs)) << (16 * k);
        any = _mm_or_si128(any, bytes);
    }
    found.high = static_cast<unsigned>(_mm_movemask_epi8(any));
#else
    for (unsigned i = 0; i < 64; ++i) {
        found.first |= std::uint64_t{p[i] == a} << i;
        found.second |= std::uint64_t{p[i] == b} << i;
        found.high |= static_cast<unsigned char>(p[i]) & 0x80u;
    }
#endif
    return found;
}

/// Asks for the cache line at `p` ahead of its use; changes nothing else.
inline void Prefetch(const void* p) {
#if defined(MORVANE_SCRIPT_SSE2)
    _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T0);
#elif defined(__GNUC__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

/// The number of bits set, without the instruction that not every x86-64 processor has.
inline std::size_t BitCount(std::uint64_t v) {
    v -= (v >> 1) & 0x5555555555555555ull;
    v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<std::size_t>((v * 0x0101010101010101ull) >> 56);
}

} // namespace Morvane::Script::detail::simd
