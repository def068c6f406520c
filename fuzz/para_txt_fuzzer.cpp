// Arbitrary bytes as para.txt. Beyond not crashing, the reader must leave
// the settings that later stages index or divide by in their ranges.
#include "scratch_file.h"

#include "setup/run_parameters.h"

#include <cmath>
#include <iostream>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The file is truncated on each write, so nothing of a longer earlier input trails a shorter
    // one.
    const std::string& path = write_scratch(data, size);
    std::ostringstream console;
    // Kept apart from the console text, so that a warning cannot land after the closing line
    // checked below.
    std::ostringstream warnings;
    const RunParameters settings = read_parameters(path, {}, console, warnings);

    // A NaN target fails too, since every comparison with NaN is false; the coefficients have no
    // range here and need only be finite.
    const bool in_range = settings.scale_nums >= 1 && settings.scale_nums <= scale_count_max &&
                          settings.Target_max >= 0 && settings.Target_max <= 1 &&
                          settings.Target_min >= 0 && settings.Target_min <= 1 &&
                          std::isfinite(settings.dynamic_mt) && std::isfinite(settings.local_coef) &&
                          std::isfinite(settings.average_coef) &&
                          std::isfinite(settings.gradient_coef);
    const std::string text = console.str();
    const std::string last = "Paramaters Loaded Successfully.\n\n";
    // The length test must come first: on shorter text the unsigned subtraction would wrap and
    // compare would throw.
    const bool ends_right =
        text.size() >= last.size() && text.compare(text.size() - last.size(), last.size(), last) == 0;
    if (!in_range || !ends_right)
        __builtin_trap();
    return 0;
}
