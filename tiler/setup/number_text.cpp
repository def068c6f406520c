#include "setup/number_text.h"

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
