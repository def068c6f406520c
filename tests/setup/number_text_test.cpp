/*
 * Checks append_stream_number against a default-formatted std::ostringstream, over a table of edge
 * values and seeded random ones. It compares text, not numbers, so -0.0 is told from 0.0 and NaN
 * can match itself.
 */
#include "setup/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>

// The fast form prints every number as the stream does: the files of
// numbers written with it keep their bytes.
TEST(NumberText, AppendedNumbersAreTheStreamsText)
{
    // Six significant digits decide the form: 123456 stays as it is, while 999999.5 rounds up to
    // 1e+06.
    std::vector<double> values = {0.0, -0.0, 1.0, 0.1, 1.0 / 3, 2.0 / 3, 0.9, 0.74, 1e-5, 1.5e-5, 0.0001,
                                  123456.0, 1234567.0, 999999.5, 9999995.0, -2.5, 1e300, 5e-324,
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN()};
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 2000; ++i)
        values.push_back(unit(random));
    for (int i = 0; i < 200; ++i)
        values.push_back(std::ldexp(unit(random), static_cast<int>(random() % 80) - 40));
    for (const double value : values) {
        std::ostringstream stream;
        stream << value;
        // The leading x shows that existing text is kept.
        std::string ours = "x";
        append_stream_number(ours, value);
        EXPECT_EQ("x" + stream.str(), ours) << "for " << value;
    }
}
