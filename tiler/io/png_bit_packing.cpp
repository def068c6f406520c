#include "io/png_bit_packing.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <array>
#include <cstdint>
#include <cstring>

namespace {

// Eight values of one bit, four of two or two of four bits, read as a
// little-endian word, gathered into one byte by a multiplication: each
// value is moved to its place in the byte's bits, and the other products
// land outside them without carries.
template <int bits>
unsigned char gather_values(const unsigned char* v)
{
    if constexpr (bits == 1) {
        std::uint64_t w;
        std::memcpy(&w, v, 8);
        return static_cast<unsigned char>((w * 0x8040201008040201ULL) >> 56);
    } else if constexpr (bits == 2) {
        std::uint32_t w;
        std::memcpy(&w, v, 4);
        return static_cast<unsigned char>((std::uint64_t(w) * 0x40100401ULL) >> 24);
    } else {
        std::uint16_t w;
        std::memcpy(&w, v, 2);
        return static_cast<unsigned char>((std::uint32_t(w) * 0x1001u) >> 8);
    }
}

#ifdef __SSE2__
// Two values of `bits` bits in each 16-bit lane (the first in its low
// byte) joined into one value of twice the bits, the first in the high
// bits: the lane's low byte.
template <int bits>
__m128i join_pairs(__m128i lanes)
{
    const __m128i joined = _mm_or_si128(_mm_slli_epi16(lanes, bits), _mm_srli_epi16(lanes, 8));
    return _mm_and_si128(joined, _mm_set1_epi16(static_cast<short>((1 << (2 * bits)) - 1)));
}

// 64 values of 2 bits or 32 of 4 bits packed into 16 bytes, sixteen bytes
// at a time: pairs of values are joined in their lanes and the lanes packed
// back into bytes, once for 4 bits and twice for 2.
template <int bits>
int pack_bits_sse2(const unsigned char* v, int width, unsigned char* out)
{
    constexpr int per_block = 16 * (8 / bits);
    int x = 0;
    for (; x + per_block <= width; x += per_block, out += 16) {
        const auto load = [v, x](int i) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x + 16 * i));
        };
        __m128i packed;
        if constexpr (bits == 2) {
            const __m128i low = _mm_packus_epi16(join_pairs<2>(load(0)), join_pairs<2>(load(1)));
            const __m128i high = _mm_packus_epi16(join_pairs<2>(load(2)), join_pairs<2>(load(3)));
            packed = _mm_packus_epi16(join_pairs<4>(low), join_pairs<4>(high));
        } else {
            packed = _mm_packus_epi16(join_pairs<4>(load(0)), join_pairs<4>(load(1)));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
    }
    return x;
}
#endif

template <int bits>
void pack_bits_of(const unsigned char* v, int width, unsigned char* out)
{
    constexpr int per_byte = 8 / bits;
    int x = 0;
#ifdef __SSE2__
    if constexpr (bits == 2 || bits == 4) {
        x = pack_bits_sse2<bits>(v, width, out);
        out += x / per_byte;
    }
#endif
    if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
        for (; x + per_byte <= width; x += per_byte)
            *out++ = gather_values<bits>(v + x);
    for (; x + per_byte <= width; x += per_byte) {
        unsigned byte = 0;
        for (int k = 0; k < per_byte; ++k)
            byte = byte << bits | v[x + k];
        *out++ = static_cast<unsigned char>(byte);
    }
    if (x < width) {
        unsigned byte = 0;
        for (int k = 0; k < per_byte; ++k)
            byte = byte << bits | (x + k < width ? v[x + k] : 0u);
        *out = static_cast<unsigned char>(byte);
    }
}

#ifdef __SSE2__
// The bits of a byte in reverse order, for every byte.
constexpr std::array<unsigned char, 256> reversed_bits = [] {
    std::array<unsigned char, 256> table{};
    for (int b = 0; b < 256; ++b) {
        int r = 0;
        for (int k = 0; k < 8; ++k)
            r |= ((b >> k) & 1) << (7 - k);
        table[static_cast<std::size_t>(b)] = static_cast<unsigned char>(r);
    }
    return table;
}();
#endif

}  // namespace

// Without SSE2, eight bytes at a time: their high bits are gathered by one
// multiplication (the products of the shifted bits land in distinct bits
// of the top byte).
bool pack_black_white(const unsigned char* row, int width, unsigned char* out)
{
    std::uint64_t odd = 0;
    int x = 0;
#ifdef __SSE2__
    // Sixteen bytes at a time: their high bits gathered by one instruction
    // (the first pixel in the lowest bit, hence the reversal), bytes other
    // than 0 and 255 flagged.
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_cmpeq_epi8(zero, zero);
    __m128i grey = zero;
    for (; x + 16 <= width; x += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
        const __m128i pure = _mm_or_si128(_mm_cmpeq_epi8(v, zero), _mm_cmpeq_epi8(v, ones));
        grey = _mm_or_si128(grey, _mm_andnot_si128(pure, ones));
        const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
        *out++ = reversed_bits[high & 0xff];
        *out++ = reversed_bits[high >> 8];
    }
    odd |= static_cast<unsigned>(_mm_movemask_epi8(grey));
#endif
    if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
        for (; x + 8 <= width; x += 8) {
            std::uint64_t v;
            std::memcpy(&v, row + x, 8);
            const std::uint64_t high = (v >> 7) & 0x0101010101010101ULL;
            odd |= v ^ (high * 0xff);
            *out++ = static_cast<unsigned char>((high * 0x8040201008040201ULL) >> 56);
        }
    }
    for (; x < width; x += 8) {
        unsigned byte = 0;
        for (int k = 0; k < 8; ++k) {
            const unsigned v = x + k < width ? row[x + k] : 0u;
            odd |= (v + 1u) & 0xfe;
            byte = byte << 1 | v >> 7;
        }
        *out++ = static_cast<unsigned char>(byte);
    }
    return odd == 0;
}

void pack_bits(const unsigned char* v, int width, int bits, unsigned char* out)
{
    switch (bits) {
    case 1: pack_bits_of<1>(v, width, out); return;
    case 2: pack_bits_of<2>(v, width, out); return;
    case 4: pack_bits_of<4>(v, width, out); return;
    default: std::memcpy(out, v, static_cast<std::size_t>(width));
    }
}
