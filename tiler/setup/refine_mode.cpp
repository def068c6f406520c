/*
 * Turns refinement modes into words and back; the parser compares against refine_mode_name, so
 * both directions share one spelling.
 */
#include "setup/refine_mode.h"

bool parse_refine_mode(const std::string& word, RefineMode& mode)
{
    for (RefineMode m : {RefineMode::off, RefineMode::outline, RefineMode::free}) {
        if (word == refine_mode_name(m)) {
            mode = m;
            return true;
        }
    }
    return false;
}

const char* refine_mode_name(RefineMode mode)
{
    switch (mode) {
    case RefineMode::outline:
        return "outline";
    case RefineMode::free:
        return "free";
    // Leaves the switch, so a value outside the enum also gives "off".
    case RefineMode::off:
        break;
    }
    return "off";
}
