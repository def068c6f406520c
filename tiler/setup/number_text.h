// Number formatting used in file and folder names and in texts.
#pragma once

#include <sstream>
#include <string>

// Decimal form of an int, as "%d".
std::string integer_text(int value);

// Fixed notation with exactly two digits after the point: 0.9 -> "0.90".
std::string two_decimal_text(double value);

// The shortest text that reads back as exactly `value`: 0.1 -> "0.1",
// 1e-07 -> "1e-07".
std::string exact_text(double value);

// Appends `value` as stream insertion with the default format prints it
// (six significant digits, "%g"), without a stream: several times faster
// for files of many numbers.
void append_stream_number(std::string& out, double value);

// A number as stream insertion prints it (six significant digits).
template <typename T>
std::string stream_text(T value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}
