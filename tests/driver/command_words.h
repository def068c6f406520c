// Ombrila's command line parsed from its words, the program name put first.
#pragma once

#include "driver/command_line.h"

#include <vector>

inline CommandLine parse_words(std::vector<const char*> words, bool terminal = false)
{
    words.insert(words.begin(), "Ombrila");
    return parse_command_line(static_cast<int>(words.size()), words.data(), terminal);
}
