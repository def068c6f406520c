// A number as stream insertion prints it by default: printf's "%.6g" of
// the value (a float widened to double first, as the stream does), the
// same bytes in a third of the time of std::to_chars with a precision
// (15 against 49 ns a float). The polygon drawing prints about 126 million
// numbers at 500 x 500 cells.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The longest text write_stream_number makes: "-0.000123457" (12), and
// "-1.23457e+308" (13) in exponent form.
constexpr std::size_t stream_number_room = 16;

namespace stream_number_detail {

__extension__ typedef unsigned __int128 wide;

constexpr std::uint64_t powers_of_ten[] = {1,      10,      100,      1000,      10000,
                                           100000, 1000000, 10000000, 100000000, 1000000000};

// The largest X with 10^X <= a for 2^-14 <= a < 2^20, from a's binary
// exponent and one comparison; it may be one off below 1 (the doubles of
// 10^-X are not exact), which the caller corrects.
inline int decimal_exponent_guess(double a, int binary_exponent)
{
    // floor(e * log10(2)) is X or X - 1 for 2^e <= a < 2^(e + 1).
    const int x = (binary_exponent * 1233) >> 12;
    constexpr double next_power[] = {1e-4, 1e-3, 1e-2, 1e-1, 1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6};
    return a >= next_power[x + 5] ? x + 1 : x;
}

// The six digits of 10^5 <= n < 10^6.
inline void six_digits(char* out, std::uint32_t n)
{
    static constexpr char pairs[] = "00010203040506070809101112131415161718192021222324"
                                    "25262728293031323334353637383940414243444546474849"
                                    "50515253545556575859606162636465666768697071727374"
                                    "75767778798081828384858687888990919293949596979899";
    std::memcpy(out + 4, pairs + 2 * (n % 100), 2);
    n /= 100;
    std::memcpy(out + 2, pairs + 2 * (n % 100), 2);
    std::memcpy(out, pairs + 2 * (n / 100), 2);
}

// The fixed-notation text of a = mantissa * 2^-shift, 1e-4 <= a <
// 999999.5: a * 10^(5 - X) rounded to six digits, ties to even as printf
// does with the exact binary value, then the trailing zeros of the
// fraction dropped. `Wide` holds mantissa * 10^9 exactly.
// `binary_exponent` is e with 2^e <= a < 2^(e + 1).
template <typename Wide>
char* write_fixed(char* out, bool negative, double a, Wide mantissa, int shift, int binary_exponent)
{
    int x = decimal_exponent_guess(a, binary_exponent);
    std::uint32_t digits = 0;
    for (;;) {
        const Wide scaled = mantissa * powers_of_ten[5 - x];
        const std::uint64_t whole = static_cast<std::uint64_t>(scaled >> shift);
        if (whole >= 1000000 && x < 5) {
            ++x;
            continue;
        }
        if (whole < 100000 && x > -4) {
            --x;
            continue;
        }
        const Wide rest = scaled - (static_cast<Wide>(whole) << shift);
        const Wide half = static_cast<Wide>(1) << (shift - 1);
        digits = static_cast<std::uint32_t>(whole) + (rest > half || (rest == half && (whole & 1)));
        break;
    }
    if (digits == 1000000) {  // rounded up to the next power of ten
        digits = 100000;
        ++x;
    }

    // The text is laid out with fixed-size copies; `out` has the room for
    // what they write past the end.
    char text[12];
    six_digits(text, digits);
    int kept = 6;  // digits before the dropped trailing zeros of the fraction
    int decimals = 5 - x;
    while (decimals > 0 && text[kept - 1] == '0') {
        --kept;
        --decimals;
    }
    if (negative)
        *out++ = '-';
    if (x < 0) {
        // "0.", -x - 1 zeros, the digits: at most 11 characters.
        std::memcpy(out, "0.000", 5);
        std::memcpy(out + 1 - x, text, 6);
        return out + 1 - x + kept;
    }
    // x + 1 whole digits, then the point and the fraction, if any.
    std::memcpy(out, text, 6);
    if (decimals == 0)
        return out + x + 1;
    std::memcpy(out + x + 2, text + x + 1, 5);
    out[x + 1] = '.';
    return out + x + 2 + decimals;
}

} // namespace stream_number_detail

// Writes `value` as "%.6g" does into `out`, which has room for
// stream_number_room characters, and returns the end of the text.
//
// The values 1e-4 <= |value| < 999999.5 (all the drawing's coordinates and
// every density error but the smallest) are formatted here in integers;
// everything else (zero, exponent form, infinities, NaN) goes to
// std::to_chars, whose precision form is the same "%.6g".
inline char* write_stream_number(char* out, double value)
{
    const double a = value < 0 ? -value : value;
    if (!(a >= 1e-4 && a < 999999.5))
        return std::to_chars(out, out + stream_number_room, value, std::chars_format::general, 6).ptr;
    std::uint64_t bits;
    std::memcpy(&bits, &a, sizeof bits);
    // a = mantissa * 2^-shift, the shift from 33 (a < 2^20) to 66 (a >=
    // 2^-14); mantissa * 10^9 needs 83 bits.
    const stream_number_detail::wide mantissa =
        (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    const int shift = 1075 - static_cast<int>(bits >> 52);
    return stream_number_detail::write_fixed(out, value < 0, a, mantissa, shift, 52 - shift);
}

// The same for a float, which the stream widens to double: the same text,
// formed in 64 bits (24-bit mantissa, shift 4 to 37).
inline char* write_stream_number(char* out, float value)
{
    const float a = value < 0 ? -value : value;
    if (!(static_cast<double>(a) >= 1e-4 && a < 999999.5f))
        return write_stream_number(out, static_cast<double>(value));
    std::uint32_t bits;
    std::memcpy(&bits, &a, sizeof bits);
    const std::uint64_t mantissa = (bits & ((std::uint32_t{1} << 23) - 1)) | (std::uint32_t{1} << 23);
    const int shift = 150 - static_cast<int>(bits >> 23);
    return stream_number_detail::write_fixed(out, value < 0, static_cast<double>(a), mantissa, shift,
                                             23 - shift);
}
