/*
 * Formats numbers through the C and C++ library conversions, using small stack buffers.
 */
#include "setup/number_text.h"

#include <charconv>
#include <cstdio>

std::string integer_text(int value)
{
    return std::to_string(value);
}

std::string two_decimal_text(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

std::string exact_text(double value)
{
    char text[32];
    // The shortest form of a double needs at most 24 characters. to_chars writes no terminating
    // null, so `end` bounds the text.
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

void append_stream_number(std::string& out, double value)
{
    // The precision form of to_chars is printf's "%.6g", as the stream's.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6).ptr;
    out.append(text, end);
}
