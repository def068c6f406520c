// Number formatting used in file and folder names.
#pragma once

#include <string>

// Decimal form of an int, as "%d".
std::string integer_text(int value);

// Fixed notation with exactly two digits after the point: 0.9 -> "0.90".
std::string two_decimal_text(double value);
