/*
 * Holds write_stream_number to the text that stream insertion and printf's "%.6g" give, character
 * for character. Helpers turn a value into text by each of these routes, and the tests compare the
 * results: first on a table of hand-written forms, then on millions of floats and doubles. The big
 * sweeps count their mismatches but describe only the first five, so one broken rule does not
 * flood the log.
 */
#include "io/stream_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>

namespace {

std::string fast_text(double value)
{
    // The string's end comes from the writer's result, so the text needs no terminating zero.
    char text[stream_number_room];
    return std::string(text, write_stream_number(text, value));
}

std::string fast_text(float value)
{
    // A float overload of its own, so that the value reaches the writer as a float and is not
    // widened by this helper.
    char text[stream_number_room];
    return std::string(text, write_stream_number(text, value));
}

// What stream insertion with the default settings prints.
template <typename T>
std::string stream_text(T value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

std::string printf_text(double value)
{
    // A float widens to double exactly, so this serves both types. Six digits keep the text short:
    // -1.23457e+300 takes 13 characters.
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

TEST(StreamNumber, TableOfForms)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* caption;
        double value;
        const char* text;
    };
    // The form follows from the exponent after rounding to six digits, not before. 999999.5 rounds
    // to 1000000, whose exponent 6 calls for 1e+06, while 9.999996e-5 rounds up to 1e-4 and so
    // prints fixed as 0.0001.
    const Case cases[] = {
        {"zero", 0.0, "0"},
        {"negative zero", -0.0, "-0"},
        {"integer", 30, "30"},
        {"negative integer", -105, "-105"},
        {"two decimals", 89.25, "89.25"},
        {"six digits kept", 123.4567, "123.457"},
        {"trailing zeros dropped", 0.5, "0.5"},
        {"largest fixed", 999999, "999999"},
        {"tie rounds to even, down", 123456.5, "123456"},
        {"tie rounds to even, up", 123457.5, "123458"},
        {"tie at the top becomes exponent form", 999999.5, "1e+06"},
        {"just below the tie", 999999.4999, "999999"},
        {"one million", 1e6, "1e+06"},
        {"rounds up to a power of ten", 99999.96875, "100000"},
        {"rounds up to ten", 9.9999996, "10"},
        {"smallest fixed", 1e-4, "0.0001"},
        {"negative small", -0.000123456789, "-0.000123457"},
        {"below 1e-4", 1e-5, "1e-05"},
        {"rounds up to 1e-4", 9.999996e-5, "0.0001"},
        {"stays below 1e-4", 9.99999e-5, "9.99999e-05"},
        {"large", -1.234567e300, "-1.23457e+300"},
        {"infinity", inf, "inf"},
        {"negative infinity", -inf, "-inf"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, fast_text(c.value)) << " in case " << c.caption;
        EXPECT_EQ(stream_text(c.value), fast_text(c.value)) << " in case " << c.caption;
    }
    // How a NaN is spelled is left to the library, so the stream is the reference here, not a
    // literal.
    EXPECT_EQ(stream_text(std::nan("")), fast_text(std::nan("")));
    EXPECT_EQ("89.25", fast_text(89.25f));
    EXPECT_EQ("0.1", fast_text(0.1f)) << "the float 0.1 widened is 0.100000001490116";
    EXPECT_EQ("37530.2", fast_text(37530.25f)) << "a tie of the drawing rounds to even";
}

// Floats, as the drawing prints them, across every binary exponent from
// below 1e-4 to above 1e6: one in 61 of them, and every float next to a
// power of ten, against printf and the stream.
TEST(StreamNumber, FloatsOfEveryExponentAsPrintf)
{
    std::uint32_t first_bits, last_bits;
    const float first = 1e-5f;
    const float last = 2e6f;
    // Positive floats sort like their bit patterns, so counting up the integer walks the values in
    // rising order.
    std::memcpy(&first_bits, &first, sizeof first_bits);
    std::memcpy(&last_bits, &last, sizeof last_bits);
    long mismatches = 0;
    for (std::uint32_t bits = first_bits; bits < last_bits; bits += 61) {
        float value;
        std::memcpy(&value, &bits, sizeof value);
        for (const float v : {value, -value})
            if (fast_text(v) != printf_text(v) && ++mismatches <= 5)
                ADD_FAILURE() << "float " << printf_text(v) << " (" << std::hexfloat << v
                              << ") prints as " << fast_text(v);
    }
    for (int exponent = -5; exponent <= 7; ++exponent) {
        const float power = static_cast<float>(std::pow(10.0, exponent));
        // Starts 50 floats below the power, meets the power itself at step 50 and ends 49 above
        // it. Here rounding carries into a new digit: 999999.9375 has to become 1e+06.
        float v = power;
        for (int step = 0; step < 50; ++step) v = std::nextafter(v, 0.0f);
        for (int step = 0; step < 100; ++step, v = std::nextafter(v, 1e30f)) {
            EXPECT_EQ(printf_text(v), fast_text(v)) << std::hexfloat << v;
            EXPECT_EQ(stream_text(v), fast_text(v)) << std::hexfloat << v;
        }
    }
    EXPECT_EQ(0, mismatches);
}

// Doubles of every magnitude the files hold (density errors from 1e-7 to
// 1, coordinates to 1e6), exact ties, and quotients of small integers.
TEST(StreamNumber, DoublesAsPrintf)
{
    std::mt19937_64 draw(7);
    long mismatches = 0;
    const auto check = [&mismatches](double v) {
        if (fast_text(v) != printf_text(v) && ++mismatches <= 5)
            ADD_FAILURE() << "double " << std::hexfloat << v << " prints as " << fast_text(v)
                          << ", not " << printf_text(v);
    };
    for (int i = 0; i < 2000000; ++i) {
        // The top 53 bits of a draw, scaled by 2^-53, give an exact double from 0 up to but not
        // including 1.
        const double unit = std::ldexp(static_cast<double>(draw() >> 11), -53);
        // The exponent runs from -8 to 6.
        check(unit * std::pow(10.0, static_cast<int>(draw() % 15) - 8));
        check(-unit);
    }
    for (long i = 0; i < 1000000; ++i) {
        // From i = 100000 on, these are exact ties at the sixth digit. The next line has ties too:
        // 1/1024 = 0.0009765625 rounds to the even 0.000976562.
        check(i + 0.5);
        check(i / 1024.0);
        check(i * 1e-5);
        check(std::fabs(0.5 - (i % 5626) / 5625.0));  // a cell's density error
    }
    EXPECT_EQ(0, mismatches);
}

} // namespace
