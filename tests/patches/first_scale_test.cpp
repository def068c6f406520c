#include "patches/first_scale.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

namespace {

using Sides = std::array<int, 4>; // left, top, right, bottom

Sides lrtb(const Patch& p)
{
    return {p.side[patch_left], p.side[patch_top], p.side[patch_right], p.side[patch_bottom]};
}

// The same combination turned a quarter turn: top to left, right to top,
// bottom to right, left to bottom.
Sides turned(const Sides& s)
{
    return {s[1], s[2], s[3], s[0]};
}

double cubes(const Patch& p)
{
    double sum = 0;
    for (int v : p.side)
        sum += static_cast<double>(v) * v * v;
    return sum;
}

} // namespace

TEST(BaseCombinations, OneRecordPerRotationClass)
{
    struct Case {
        const char* caption;
        int m;
        std::vector<int> ids;
    };
    // 0, 1, 11 would run together in concatenated keys ("1"+"11" = "11"+"1").
    const std::vector<Case> cases = {
        {"1*1 ids", 1, {0, 1, 2}}, {"4*4 ids", 4, {0, 40, 80}}, {"ids of one and two digits", 2, {0, 1, 11}}};
    for (const Case& c : cases) {
        PatchGroup g = make_group(c.m);
        testing::internal::CaptureStdout();
        base_combinations(g, c.ids);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string::npos, log.find("The number of this scale's patch: 81\n"))
            << " in case " << c.caption;
        ASSERT_EQ(24u, g.patch.size()) << " in case " << c.caption;
        EXPECT_EQ(24u, g.patch1.size()) << " in case " << c.caption;

        std::set<Sides> kept;
        for (size_t i = 0; i < g.patch.size(); ++i) {
            const Patch& p = g.patch[i];
            EXPECT_EQ(c.m, p.rows) << " in case " << c.caption;
            if (i > 0) {
                EXPECT_LE(cubes(g.patch[i - 1]), cubes(p)) << " in case " << c.caption;
            }
            Sides s = lrtb(p);
            for (int quarter = 0; quarter < 4; ++quarter, s = turned(s))
                EXPECT_EQ(0u, kept.count(s)) << "two members of one class in case " << c.caption;
            kept.insert(lrtb(p));
        }
        const int a = c.ids[0], b = c.ids[1];
        EXPECT_EQ(1u, kept.count({a, a, a, b})) << " in case " << c.caption;
        EXPECT_EQ(0u, kept.count({a, a, b, a})) << " in case " << c.caption;
    }
}

TEST(BaseCombinations, LogListsTheIds)
{
    PatchGroup g = make_group(2);
    testing::internal::CaptureStdout();
    base_combinations(g, {0, 4, 8});
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(0u, log.find("Candidate number of each edge: 3\n0   4   8   \n"));
}
