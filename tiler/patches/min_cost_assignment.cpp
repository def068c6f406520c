#include "patches/min_cost_assignment.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>

namespace {

constexpr double label_bound = (1 << 30) - 1;
constexpr double tight_tolerance = 1e-4;

// Labelled bipartite graph; rows and columns are numbered from 1.
struct Labelling {
    int rows = 0;                       // number of rows n
    int cols = 0;                       // number of columns
    std::vector<std::vector<double>> w; // w[row][col] = -cost; -inf for a missing entry
    std::vector<double> lx;             // lx[row]: row labels
    std::vector<double> ly;             // ly[col]: column labels
    std::vector<int> match;             // match[col]: assigned row, 0 for none
    std::vector<char> seen_row;         // seen_row[row]: visited by the current search
    std::vector<char> seen_col;         // seen_col[col]: visited by the current search
};

bool augment(Labelling& g, int x)
{
    g.seen_row[x] = 1;
    for (int y = 1; y <= g.cols; ++y) {
        if (g.seen_col[y] || std::fabs(g.w[x][y] - g.lx[x] - g.ly[y]) >= tight_tolerance)
            continue;
        g.seen_col[y] = 1;
        if (g.match[y] == 0 || augment(g, g.match[y])) {
            g.match[y] = x;
            return true;
        }
    }
    return false;
}

} // namespace

std::vector<int> min_cost_assignment(const std::vector<std::vector<double>>& cost,
                                     std::ostream& out)
{
    Labelling g;
    g.rows = static_cast<int>(cost.size());
    for (const auto& row : cost)
        g.cols = std::max(g.cols, static_cast<int>(row.size()));

    out << g.rows << "  " << g.cols << '\n';
    for (const auto& row : cost) {
        for (double value : row)
            out << value << "  ";
        out << '\n';
    }

    // Storage grows with the matrix; a missing entry of a ragged row is an
    // edge that can never be tight.
    g.w.assign(g.rows + 1,
               std::vector<double>(g.cols + 1, -std::numeric_limits<double>::infinity()));
    for (int r = 1; r <= g.rows; ++r)
        for (int c = 1; c <= static_cast<int>(cost[r - 1].size()); ++c)
            g.w[r][c] = -cost[r - 1][c - 1];
    g.lx.assign(g.rows + 1, -label_bound);
    g.ly.assign(g.cols + 1, 0.0);
    g.match.assign(g.cols + 1, 0);
    for (int r = 1; r <= g.rows; ++r)
        for (int c = 1; c <= g.cols; ++c)
            g.lx[r] = std::max(g.lx[r], g.w[r][c]);

    bool stuck = false;
    for (int r = 1; r <= g.rows && !stuck; ++r) {
        for (;;) {
            g.seen_row.assign(g.rows + 1, 0);
            g.seen_col.assign(g.cols + 1, 0);
            if (augment(g, r))
                break;
            double d = label_bound;
            for (int x = 1; x <= g.rows; ++x) {
                if (!g.seen_row[x])
                    continue;
                for (int y = 1; y <= g.cols; ++y)
                    if (!g.seen_col[y])
                        d = std::min(d, g.lx[x] + g.ly[y] - g.w[x][y]);
            }
            if (d == label_bound) {
                stuck = true;
                break;
            }
            for (int x = 1; x <= g.rows; ++x)
                if (g.seen_row[x])
                    g.lx[x] -= d;
            for (int y = 1; y <= g.cols; ++y)
                if (g.seen_col[y])
                    g.ly[y] += d;
        }
    }

    std::vector<int> assigned(g.cols, -1);
    for (int c = 1; c <= g.cols; ++c)
        assigned[c - 1] = g.match[c] - 1;
    return assigned;
}
