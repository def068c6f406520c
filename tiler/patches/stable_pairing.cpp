/*
 * Pairs rows with columns by rounds of proposals. Both sides first get a preference order from the
 * same cost matrix; then each unpaired column proposes to its next row, and a row keeps the better
 * of its current column and the new one.
 */
#include "patches/stable_pairing.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <ostream>

std::vector<int> stable_pairing(std::vector<std::vector<double>> cost, std::ostream& out)
{
    const int n = static_cast<int>(cost.size());
    if (n == 0 || static_cast<int>(cost[0].size()) == n)
        out << n << " pairs!" << '\n';
    else
        out << "number does not match!" << '\n';

    // A short row would be read past its end; its missing columns are the
    // least wanted ones instead.
    for (auto& row : cost)
        if (static_cast<int>(row.size()) < n)
            row.resize(n, std::numeric_limits<double>::infinity());

    // Preference orders by (cost, index): total, so independent of the sort.
    std::vector<std::vector<int>> row_pref(n, std::vector<int>(n));
    // The inverse of row_pref: row_rank[r][c] is the place of column c in row r's order, so two
    // proposers are compared without a search.
    std::vector<std::vector<int>> row_rank(n, std::vector<int>(n));
    std::vector<std::vector<int>> col_pref(n, std::vector<int>(n));
    for (int r = 0; r < n; ++r) {
        std::vector<int>& order = row_pref[r];
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](int a, int b) {
            return cost[r][a] < cost[r][b] || (cost[r][a] == cost[r][b] && a < b);
        });
        for (int k = 0; k < n; ++k)
            row_rank[r][order[k]] = k;
    }
    for (int c = 0; c < n; ++c) {
        std::vector<int>& order = col_pref[c];
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](int a, int b) {
            return cost[a][c] < cost[b][c] || (cost[a][c] == cost[b][c] && a < b);
        });
    }
    out << '\n';

    std::vector<int> result(n, -1);
    std::vector<int> partner(n, -1);
    // The position in col_pref of each column's next proposal. It only grows, so no column asks a
    // row twice and there are at most n * n proposals.
    std::vector<int> next(n, 0);
    int unpaired = n;
    int pass = 0;
    while (unpaired > 0) {
        ++pass;
        out << "The " << pass << " round result!" << '\n';
        for (int col = 0; col < n; ++col) {
            if (partner[col] != -1 || next[col] >= n)
                continue;
            // With costs {1, 2} and {1, 3}, both columns prefer row 0. Column 0 gets it, column 1
            // is refused and takes row 1 in the second pass.
            const int r = col_pref[col][next[col]];
            ++next[col];
            if (result[r] == -1) {
                result[r] = col;
                partner[col] = r;
                --unpaired;
            } else if (row_rank[r][col] < row_rank[r][result[r]]) {
                // The displaced column becomes free as the new one is paired, so unpaired stays
                // the same. It proposes again later in this pass if its index is higher than col,
                // otherwise in the next.
                partner[result[r]] = -1;
                result[r] = col;
                partner[col] = r;
            }
        }
        out << "all_unpaired:" << unpaired << '\n';
    }
    out << "itera times: " << pass << '\n';
    for (int j = 0; j < n; ++j)
        out << "bound " << j << "  :" << result[j] << '\n';
    for (int j = 0; j < n; ++j)
        out << "density " << j << "  :" << partner[j] << '\n';
    return result;
}
