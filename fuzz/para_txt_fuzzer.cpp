// Arbitrary bytes as para.txt. Beyond not crashing, the reader must leave
// the settings that later stages index or divide by in their ranges.
#include "scratch_file.h"

#include "setup/run_parameters.h"

#include <cmath>
#include <iostream>
#include <sstream>

// Nothing is rejected up front: an empty input is a valid case and becomes an empty file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = write_scratch(data, size);
    // params is global and outlives a call, so settings left by the previous input would otherwise
    // carry over into this one.
    params = RunParameters{};
    std::ostringstream console;
    std::ostringstream warnings;
    read_parameters(path, {}, console, warnings);

    // Comparisons with NaN are false, so a NaN fails a range test too; dynamic_mt and the
    // coefficients need only be finite.
    const bool in_range = params.scale_nums >= 1 && params.scale_nums <= scale_count_max &&
                          params.Target_max >= 0 && params.Target_max <= 1 &&
                          params.Target_min >= 0 && params.Target_min <= 1 &&
                          std::isfinite(params.dynamic_mt) && std::isfinite(params.local_coef) &&
                          std::isfinite(params.average_coef) &&
                          std::isfinite(params.gradient_coef) &&
                          image_path == params.data_path + params.Image_name;
    const std::string text = console.str();
    const std::string last = "Paramaters Loaded Successfully.\n\n";
    // The size test comes first because the subtraction is unsigned and would wrap for a shorter
    // text.
    const bool ends_right =
        text.size() >= last.size() && text.compare(text.size() - last.size(), last.size(), last) == 0;
    if (!in_range || !ends_right)
        __builtin_trap();
    return 0;
}
