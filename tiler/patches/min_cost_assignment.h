// Minimum-cost assignment of rows to columns (Kuhn-Munkres).
#pragma once

#include <iosfwd>
#include <vector>

// Kuhn-Munkres with vertex labels on w = -cost; an edge counts as tight when
// its slack is below 1e-4. Prints the matrix to `out` first. Returns for every column
// the (0-based) row assigned to it, -1 for a column left without one (only
// when no complete assignment exists, e.g. more rows than columns).
std::vector<int> min_cost_assignment(const std::vector<std::vector<double>>& cost,
                                     std::ostream& out);
