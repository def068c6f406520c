// Stable pairing of the rows of a square cost matrix with its columns.
#pragma once

#include <iosfwd>
#include <vector>

// Deferred acceptance with the columns proposing; both sides prefer lower
// cost, ties go to the smaller index. Returns for every row its column.
// Rows shorter than the row count are read as if padded with +infinity.
// The rounds are logged to `out`.
std::vector<int> stable_pairing(std::vector<std::vector<double>> cost, std::ostream& out);
