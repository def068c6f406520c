/*
 * Tests two ways of matching the rows and columns of a cost matrix: stable_pairing, where neither
 * partner of an unmatched pair may prefer the other, and min_cost_assignment, which minimises the
 * total. Their results point in opposite directions: the first gives a column for each row, the
 * second a row for each column. Small fixed matrices pin exact results and logs, while random
 * matrices full of ties are checked by property or against brute force.
 */
#include "patches/min_cost_assignment.h"
#include "patches/stable_pairing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Matrix = std::vector<std::vector<double>>;

std::vector<int> pair_quietly(const Matrix& cost)
{
    std::ostringstream console;
    return stable_pairing(cost, console);
}

std::vector<int> assign_quietly(const Matrix& cost)
{
    std::ostringstream console;
    return min_cost_assignment(cost, console);
}

// Small matrices with many equal entries, so that ties decide a lot.
Matrix tied_matrix(int n, unsigned seed)
{
    // The numbers rand() yields for a seed depend on the C library, so tests on these matrices
    // check properties instead of fixed pairings. The values 0, 0.5 and 1 are exact in binary,
    // which makes the ties exact.
    std::srand(seed);
    Matrix cost(n, std::vector<double>(n));
    for (auto& row : cost)
        for (double& v : row)
            v = (std::rand() % 3) * 0.5;
    return cost;
}

// Asserted before results are used as indices, since a repeated or out-of-range entry would break
// the lookups that follow. An empty vector passes.
bool is_permutation_of_indices(const std::vector<int>& v)
{
    std::vector<int> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < sorted.size(); ++i)
        if (sorted[i] != static_cast<int>(i))
            return false;
    return true;
}

// Ranks by (cost, index): the preference of a row over columns and of a
// column over rows.
bool row_prefers(const Matrix& c, int row, int a, int b)
{
    // Breaking ties by index gives a strict order, so an entry is never preferred to itself.
    return c[row][a] < c[row][b] || (c[row][a] == c[row][b] && a < b);
}
bool col_prefers(const Matrix& c, int col, int a, int b)
{
    return c[a][col] < c[b][col] || (c[a][col] == c[b][col] && a < b);
}

} // namespace

TEST(StablePairing, ZeroCostColumnsTakeTheFirstRowsWithFullLog)
{
    const Matrix cost = {{0.3, 0.1, 0, 0}, {0.2, 0.4, 0, 0}, {0.1, 0.3, 0, 0}, {0.4, 0.2, 0, 0}};
    std::ostringstream console;
    const std::vector<int> result = stable_pairing(cost, console);
    const std::string log = console.str();
    // In round 1, column 0 proposes to row 2 and the other three to row 0, which keeps column 2;
    // rows 1 and 3 stay unpaired. In round 2, column 1 moves on to row 3 and column 3 to row 1.
    EXPECT_EQ((std::vector<int>{2, 3, 0, 1}), result);
    EXPECT_EQ("4 pairs!\n\n"
              "The 1 round result!\nall_unpaired:2\n"
              "The 2 round result!\nall_unpaired:0\n"
              "itera times: 2\n"
              "bound 0  :2\nbound 1  :3\nbound 2  :0\nbound 3  :1\n"
              "density 0  :2\ndensity 1  :3\ndensity 2  :0\ndensity 3  :1\n",
              log);
}

TEST(StablePairing, SingleCellPairsInOnePass)
{
    std::ostringstream console;
    const std::vector<int> result = stable_pairing({{0.7}}, console);
    const std::string log = console.str();
    EXPECT_EQ(std::vector<int>{0}, result);
    EXPECT_NE(std::string::npos, log.find("1 pairs!\n"));
    EXPECT_NE(std::string::npos, log.find("itera times: 1\n"));
}

TEST(StablePairing, EqualCostsFollowTheSmallerIndex)
{
    // All equal: every column proposes to row 0 first, the smallest column
    // wins each row, so the pairing is the identity.
    const Matrix equal(5, std::vector<double>(5, 0.25));
    std::vector<int> identity(5);
    std::iota(identity.begin(), identity.end(), 0);
    EXPECT_EQ(identity, pair_quietly(equal));
}

TEST(StablePairing, TiedMatricesGiveStableCompletePairings)
{
    for (unsigned seed = 1; seed <= 30; ++seed) {
        const Matrix cost = tied_matrix(6, seed);
        const std::vector<int> result = pair_quietly(cost);
        ASSERT_TRUE(is_permutation_of_indices(result)) << " in case seed " << seed;
        // The inverse of result, needed to ask what a column's current partner is.
        std::vector<int> row_of(6);
        for (int r = 0; r < 6; ++r)
            row_of[result[r]] = r;
        for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 6; ++c)
                EXPECT_FALSE(row_prefers(cost, r, c, result[r]) && col_prefers(cost, c, r, row_of[c]))
                    << "blocking pair row " << r << " column " << c << " in case seed " << seed;
    }
}

TEST(StablePairing, NonSquareIsReportedAndStillPairsEveryRow)
{
    const Matrix cost = {{0.1, 0.2}, {0.2, 0.1}, {0.3, 0.3}};
    std::ostringstream console;
    const std::vector<int> result = stable_pairing(cost, console);
    const std::string log = console.str();
    EXPECT_EQ(0u, log.find("number does not match!\n"));
    // Row 2 gets index 2 although the matrix has only columns 0 and 1, so for such input a result
    // must not be used unchecked as a column index.
    EXPECT_EQ((std::vector<int>{0, 1, 2}), result);
}

TEST(MinCostAssignment, KnownOptimumWithMatrixLog)
{
    const Matrix cost = {{4, 1, 3}, {2, 0, 5}, {3, 2, 2}};
    std::ostringstream console;
    const std::vector<int> row_of_column = min_cost_assignment(cost, console);
    const std::string log = console.str();
    // Costs 2 + 1 + 2 = 5. Taking the single cheapest entry, the 0 in row 1, leads to 6 at best,
    // so a greedy choice would fail here.
    EXPECT_EQ((std::vector<int>{1, 0, 2}), row_of_column);
    EXPECT_EQ("3  3\n4  1  3  \n2  0  5  \n3  2  2  \n", log);
}

TEST(MinCostAssignment, TiedMatricesReachTheBruteForceOptimum)
{
    for (unsigned seed = 1; seed <= 30; ++seed) {
        const int n = 5;
        const Matrix cost = tied_matrix(n, seed);
        const std::vector<int> row_of_column = assign_quietly(cost);
        ASSERT_TRUE(is_permutation_of_indices(row_of_column)) << " in case seed " << seed;
        double total = 0;
        for (int c = 0; c < n; ++c)
            total += cost[row_of_column[c]][c];

        std::vector<int> perm(n);
        // Must start in ascending order for next_permutation to run through all 5! = 120
        // assignments.
        std::iota(perm.begin(), perm.end(), 0);
        double best = 1e9;
        do {
            double sum = 0;
            for (int c = 0; c < n; ++c)
                sum += cost[perm[c]][c];
            best = std::min(best, sum);
        } while (std::next_permutation(perm.begin(), perm.end()));
        // Compares totals, not assignments, because with ties several assignments can reach the
        // same optimum.
        EXPECT_NEAR(best, total, 1e-9) << " in case seed " << seed;
    }
}

TEST(MinCostAssignment, DifferencesBelowTheToleranceCountAsTies)
{
    // Row 1 takes column 0 and pushes row 0 to column 1, whose extra cost of
    // 5e-5 lies inside the tightness tolerance; an exact search would keep
    // row 0 on column 0.
    const Matrix cost = {{0.0, 0.00005}, {0.0, 0.0}};
    // The expected assignment totals 0.00005, whereas the exact minimum is 0.
    EXPECT_EQ((std::vector<int>{1, 0}), assign_quietly(cost));
}

TEST(MinCostAssignment, MoreRowsThanColumnsStopsWithoutOverrun)
{
    const Matrix cost = {{1, 2}, {2, 1}, {0, 0}};
    const std::vector<int> row_of_column = assign_quietly(cost);
    ASSERT_EQ(2u, row_of_column.size());
    // Only distinct, valid rows are required; which row is left over is not fixed.
    EXPECT_NE(row_of_column[0], row_of_column[1]);
    for (int row : row_of_column) {
        EXPECT_GE(row, 0);
        EXPECT_LT(row, 3);
    }
}
