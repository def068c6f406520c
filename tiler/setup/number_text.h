// Number formatting used in file and folder names and in texts.
#pragma once

#include <sstream>
#include <string>

// Decimal form of an int, as "%d".
std::string integer_text(int value);

// Fixed notation with exactly two digits after the point: 0.9 -> "0.90".
std::string two_decimal_text(double value);

// A number as stream insertion prints it (six significant digits).
template <typename T>
std::string stream_text(T value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}
