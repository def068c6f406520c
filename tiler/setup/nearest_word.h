// The word a misspelling most likely meant, for "did you mean" hints of
// settings keys and command-line options.
#pragma once

#include <string>
#include <vector>

// The candidate nearest to `word`, at most two letters inserted, dropped,
// changed or swapped away (one for a word of up to four letters; letter
// case ignored); of equally near ones the first. "" when none is that
// near, or `word` is itself a candidate.
std::string nearest_word(const std::string& word, const std::vector<std::string>& candidates);
