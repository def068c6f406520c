// The modes of the edge-exact refinement of a finished tiling, as para.txt's
// `refine` key and the --refine option name them.
#pragma once

#include <string>

enum class RefineMode {
    off,     // nothing changes
    outline, // the outline sides of every multi-tile patch keep their edge ids
    free,    // every side of a covered cell may change
};

// Parses "off", "outline" or "free"; returns false (and leaves `mode`
// unchanged) for any other word.
bool parse_refine_mode(const std::string& word, RefineMode& mode);
// The word parse_refine_mode reads for `mode`.
const char* refine_mode_name(RefineMode mode);
