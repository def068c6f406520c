/*
 * Runs the whole patch-set search on real tiles with a fixed seed and checks the finished groups,
 * the console log and the files it leaves. generate() does one run in a folder of its own and
 * returns the workspace, the record and the log; the tests pass the groups to
 * expect_complete_group and, for the default setup, recompute part of the printed cost matrices
 * from the log itself. The runs differ in the number of scales and in the edge family. Each test
 * removes its folder at the end.
 */
#include "patches/compute_patch_sets.h"
#include "io/background_images.h"
#include "patches/patch_data_file.h"
#include "setup/random_sequence.h"
#include "setup/run_parameters.h"
#include "tiles/tile_facts.h"
#include "tiles/tile_render.h"
#include "tiles/tile_rotation.h"
#include "../support/patch_checks.h"
#include "../tiles/family_tiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Edges and tiles are references, so the lists they come from must outlive the set; the facts and
// rotation maps are owned by it.
struct SourceSet {
    const std::vector<BoundaryEdge>& edges;
    const std::vector<SourceTile>& tiles;
    TileFacts facts;
    RotationMaps turns;
};

// The built-in edges and measured tiles with their quarter-turn maps, as the
// driver prepares them (the built-in edges are already in sorted order).
const SourceSet& source_set()
{
    // Built on first use and then shared by the tests of this process, so the facts and rotation
    // maps are computed once.
    static const SourceSet set = [] {
        const BuiltInTiles& built = built_in_tiles();
        return SourceSet{built.edges, built.tiles, tile_facts(built.tiles), rotation_maps(built.tiles)};
    }();
    return set;
}

// Everything a test needs after the search. The folder stays on disk until the test removes it.
struct GenerationRun {
    std::unique_ptr<TilingWorkspace> workspace;
    std::unique_ptr<RunRecord> record = std::make_unique<RunRecord>();
    std::string log;
    fs::path dir;
};

GenerationRun generate(int scales, const std::string& name, const SourceSet& s = source_set(),
                       OutputSet outputs = OutputSet::all)
{
    GenerationRun run;
    run.dir = fs::temp_directory_path() / ("ombrila_patch_sets_" + name + "_" + std::to_string(::getpid()));
    // Files left by an earlier run under the same name would satisfy the checks that a file
    // exists, so the folder starts empty.
    fs::remove_all(run.dir);
    fs::create_directories(run.dir);
    run.workspace = make_workspace(scales);
    run.record->result_folder = run.dir.string() + "/";
    run.record->output.set_set(outputs);
    // The fixed seed makes the chosen patches repeatable, which the exact expectations of the
    // tests rely on.
    RandomSequence random(1);
    std::ostringstream console;
    run.record->console = &console;
    compute_patch_sets(*run.workspace, *run.record, s.tiles, s.edges, s.turns.tiles, random);
    finish_background_images();  // the candidate images, drawn on the pool
    // The record is returned to the caller but the string stream ends with this function, so the
    // pointer must not keep pointing at it.
    run.record->console = &std::cout;
    run.log = console.str();
    return run;
}

// Completion invariants and edge rules of one finished group.
void expect_complete_group(const PatchGroup& g, int classes, const std::string& caption,
                           const TileFacts& facts = source_set().facts)
{
    const int m = g.tiles_per_side;
    EXPECT_EQ(classes, g.total_classes_num) << " in case " << caption;
    // Each class holds a patch in its four quarter turns, so 24 classes make 96 patches. A wrong
    // count ends the check here.
    ASSERT_EQ(static_cast<size_t>(4 * classes), g.patch.size()) << " in case " << caption;

    std::map<int, std::vector<const Patch*>> members;
    for (size_t i = 0; i < g.patch.size(); ++i) {
        const Patch& p = g.patch[i];
        EXPECT_EQ(static_cast<int>(i), p.index) << " in case " << caption;
        // Together with the index check this shows that the patches lie sorted by class, with
        // members of one class next to each other.
        if (i > 0) {
            EXPECT_LE(g.patch[i - 1].class_id, p.class_id) << " in case " << caption;
        }
        members[p.class_id].push_back(&p);

        expect_patch_consistent(g, p, facts, caption);
    }

    ASSERT_EQ(static_cast<size_t>(classes), members.size()) << " in case " << caption;
    // The map runs through its keys in ascending order, so counting along proves that the class
    // ids are 0, 1, 2 and so on without gaps.
    int expected_id = 0;
    for (const auto& [id, patches] : members) {
        EXPECT_EQ(expected_id++, id) << " in case " << caption;
        EXPECT_EQ(4u, patches.size()) << " class " << id << " in case " << caption;
        // The generated member's density is its summed ink; its turns copy it.
        bool measured = false;
        for (const Patch* p : patches) {
            EXPECT_EQ(patches[0]->density, p->density) << " class " << id << " in case " << caption;
            long long ink = 0;
            for (int r = 0; r < m; ++r)
                for (int c = 0; c < m; ++c)
                    ink += facts.ink[p->tile[r][c]];
            // One member whose ink gives exactly the stored density is enough. For m = 2 the
            // divisor is 150 * 150 = 22500, so an ink sum of 6750 stands for 0.3.
            measured = measured || p->density == ink / ((75.0 * m) * (75.0 * m));
        }
        EXPECT_TRUE(measured) << " class " << id << " in case " << caption;
    }
}

// The log of one ladder of scale_patches: every " Final:" error (per tile)
// in order, four per (combination, preset), then the printed cost matrix.
struct LadderLog {
    std::vector<double> finals;
    std::vector<std::vector<double>> cost;
};

// Reads the log from just behind the header up to the next scale's heading. A missing header gives
// an empty list, which the caller's check on the number of ladders catches.
std::vector<LadderLog> ladder_logs(const std::string& log, const std::string& header)
{
    const size_t start = log.find(header);
    if (start == std::string::npos)
        return {};
    // The last element is the ladder being read. A cost matrix completes it and opens the next, so
    // one unfinished element is left over at the end and dropped.
    std::vector<LadderLog> ladders(1);
    std::istringstream in(log.substr(start + header.size()));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("---------Compute", 0) == 0)
            break;
        if (line.rfind(" Final:  ", 0) == 0) {
            // The prefix is nine characters long; stod stops after the first number, the error,
            // and ignores the tolerance behind it.
            ladders.back().finals.push_back(std::stod(line.substr(9)));
        } else if (line.rfind("all_patches: ", 0) == 0) {
            // The number after the prefix is the count of matrix rows to read; the line in between
            // is skipped.
            const int n = std::stoi(line.substr(13));
            std::getline(in, line); // rows and columns
            for (int r = 0; r < n && std::getline(in, line); ++r) {
                std::istringstream row(line);
                ladders.back().cost.emplace_back(std::istream_iterator<double>(row),
                                                 std::istream_iterator<double>());
            }
            ladders.emplace_back();
        }
    }
    ladders.pop_back();
    return ladders;
}

// The search resumes one character further on, so overlapping matches count as well: "aa" occurs
// twice in "aaa".
size_t count_of(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

} // namespace

// The built-in configuration: the one heavy test (about a minute, most of it
// spent encoding the 5500 x 6800 candidate images).
TEST(PatchSets, DefaultConfiguration)
{
    const GenerationRun run = generate(3, "default");
    const auto& groups = run.workspace->patch_g;
    expect_complete_group(groups[0], 24, "1*1");
    expect_complete_group(groups[1], 24, "2*2");
    expect_complete_group(groups[2], 48, "4*4");
    EXPECT_EQ((std::vector<std::vector<int>>{{0, 0}, {1, 1}, {2, 2}}), groups[1].choose_sq);
    EXPECT_EQ((std::vector<std::vector<int>>{{0, 0, 0, 0}, {1, 1, 1, 1}, {2, 2, 2, 2}}),
              groups[2].choose_sq);

    const std::string dashes = "-----------------------------------------";
    // Position 0 means that the log begins with this heading, not merely that it contains it.
    EXPECT_EQ(0u, run.log.find("\n" + dashes + "\n            Compute Tms set!\n" + dashes + "\n"));
    // The scales are worked through in the order 1, 3, 2, as the 2*2 scale comes after the 4*4
    // one. npos is the largest value, so a missing second heading would pass the comparisons; the
    // separate check below rules that out.
    const size_t first = run.log.find("---------Compute 1 scale Tms set!----------");
    const size_t third = run.log.find("---------Compute 3 scale Tms set!----------");
    const size_t second = run.log.find("---------Compute 2 scale Tms set!----------");
    EXPECT_LT(first, third);
    EXPECT_LT(third, second);
    EXPECT_NE(std::string::npos, second);
    EXPECT_EQ(1u, count_of(run.log, "sort_density size < 16!\n"));
    EXPECT_NE(std::string::npos, run.log.find("patch_g[3].choose_sq: 3\n0  0  0  0\n1  1  1  1\n2  2  2  2\n"));
    // The ids read a sequence as a number in base 3: 1 1 1 1 is 27 + 9 + 3 + 1 = 40, and 2 2 2 2
    // is 80.
    EXPECT_NE(std::string::npos, run.log.find("Candidate number of each edge: 3\n0   40   80   \n"));
    EXPECT_NE(std::string::npos, run.log.find("total num: 48\n"));
    EXPECT_EQ(1u, count_of(run.log, "total num: 24\n"));

    // The cost of a slot is the best of the four orientations; ladder 1
    // weighs it by (1 + (|e/3 - i| / 7)^2), ladder 2 takes it as it is.
    const std::vector<LadderLog> ladders = ladder_logs(run.log, "---------Compute 3 scale Tms set!");
    ASSERT_EQ(2u, ladders.size());
    // The matrix column where each preset's slots begin in ladder 1, which gives the presets
    // unequal numbers of slots. In ladder 2 they are three columns apart.
    const int first_slot[8] = {0, 2, 4, 6, 10, 14, 18, 21};
    for (int ladder = 0; ladder < 2; ++ladder) {
        const LadderLog& l = ladders[ladder];
        // 24 combinations times 8 presets times 4 orientations make 768 errors; the indexing below
        // depends on exactly that many.
        ASSERT_EQ(24u * 8 * 4, l.finals.size()) << " in case ladder " << ladder + 1;
        ASSERT_EQ(24u, l.cost.size()) << " in case ladder " << ladder + 1;
        for (int e = 0; e < 24; ++e) {
            ASSERT_EQ(24u, l.cost[e].size()) << " in case ladder " << ladder + 1;
            for (int p = 0; p < 8; ++p) {
                // The four orientations of a pair lie next to each other: combination 5 with
                // preset 2 starts at (5 * 8 + 2) * 4 = 168.
                const auto four = l.finals.begin() + (e * 8 + p) * 4;
                // The log prints the error per tile, and the factor 16 turns it back into the sum
                // over a 4*4 patch.
                const double best = *std::min_element(four, four + 4) * 16;
                // The integer division puts three combinations in each of eight steps. Combination
                // 5 is in step 1, so preset 4 is 3/7 away and its cost grows by the factor 1 +
                // 9/49, about 1.18.
                const double distance = ladder == 0 ? std::abs(e / 3 - p) / 7.0 : 0.0;
                const double expected = best * (1 + distance * distance);
                const int column = ladder == 0 ? first_slot[p] : 3 * p;
                // Both sides come from printed, rounded numbers, so the tolerance is relative to
                // the cost.
                EXPECT_NEAR(expected, l.cost[e][column], 1e-4 * expected)
                    << " combination " << e << " preset " << 8 * ladder + p << " in case ladder "
                    << ladder + 1;
            }
        }
    }

    for (const char* file : {"intial_set2.png", "intial_set2_c.png", "intial_set3.png", "intial_set3_c.png",
                             "patch_front0000.png", "patch_front0000_edge.png", "patch_front0122.png",
                             "patch0000.png", "patch2222_edge.png"})
        EXPECT_TRUE(fs::exists(run.dir / file)) << file;
    EXPECT_FALSE(fs::exists(run.dir / "intial_set_4th.png"));

    const fs::path data = run.dir / "3_scale_patch_data_0.10_0.26_0.58.txt";
    save_patch_sets(run.record->output, *run.workspace, data.string());
    std::ifstream in(data);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // One heading per scale and two lines per class: 3 + 2 * 96 = 195. The headings of the second
    // and third scales therefore stand at 49 and 98.
    ASSERT_EQ(3u + 2 * (24 + 24 + 48), lines.size());
    EXPECT_EQ("patch 0 1 24", lines[0]);
    EXPECT_EQ("patch 1 2 24", lines[1 + 2 * 24]);
    EXPECT_EQ("patch 2 4 48", lines[2 + 2 * 48]);
    fs::remove_all(run.dir);
}

// Families of four to six edges: the 1*1 step chooses three edges spread
// over the set, the first and the last among them, the larger scales take
// uniform sequences of those (with six edges two colours map to each chosen
// edge), and every group is complete and edge-exact.
TEST(PatchSets, FamiliesOfFourToSixEdges)
{
    struct Case {
        int edges;
        std::vector<int> chosen;  // edge ids of the 1*1 step's sequences
    };
    for (const Case& c : {Case{4, {0, 2, 3}}, Case{5, {0, 2, 4}}, Case{6, {0, 3, 5}}}) {
        const std::string caption = std::to_string(c.edges) + " edges";
        const BuiltInTiles& family = family_tiles(c.edges);
        const SourceSet set{family.edges, family.tiles, tile_facts(family.tiles), rotation_maps(family.tiles)};
        const GenerationRun run = generate(3, "family" + std::to_string(c.edges), set, OutputSet::essential);
        const auto& groups = run.workspace->patch_g;
        for (int s = 0; s < 3; ++s) {
            const int m = scale_sides[s];
            // The chosen ids stretched to the side length: 0, 2, 3 at m = 2 become {0, 0}, {2, 2},
            // {3, 3}.
            std::vector<std::vector<int>> uniform;
            for (int id : c.chosen) uniform.push_back(std::vector<int>(m, id));
            EXPECT_EQ(uniform, groups[s].choose_sq) << m << "*" << m << " in case " << caption;
            // The group lists every sequence of m edges, not just the chosen ones: six edges give
            // 6, 36 and 1296 for the three scales.
            int count = 1;
            for (int k = 0; k < m; ++k) count *= c.edges;
            EXPECT_EQ(static_cast<std::size_t>(count), groups[s].sq.size()) << m << "*" << m << " in case " << caption;
        }
        expect_complete_group(groups[0], 24, "1*1 of " + caption, set.facts);
        expect_complete_group(groups[1], 24, "2*2 of " + caption, set.facts);
        expect_complete_group(groups[2], 48, "4*4 of " + caption, set.facts);
        // Inner sides may take any edge of the set: some patch uses one
        // that no chosen sequence has.
        bool other_edge_inside = false;
        // Edge 1 is in none of the three lists of chosen edges, so finding it on a tile's right
        // side shows an edge that the chosen sequences could not supply.
        for (const Patch& p : groups[2].patch)
            for (int r = 0; r < 4; ++r)
                for (int col = 0; col < 4; ++col)
                    other_edge_inside = other_edge_inside || set.facts.edges[p.tile[r][col]][side_right] == 1;
        EXPECT_TRUE(other_edge_inside) << caption;
        fs::remove_all(run.dir);
    }
}

// Runs with one and two scales, where the larger groups are absent. The group count is asserted
// before the groups are indexed, and the log of the one-scale run must not mention a second scale.
TEST(PatchSets, FewerScales)
{
    {
        const GenerationRun run = generate(1, "one");
        ASSERT_EQ(1u, run.workspace->patch_g.size());
        expect_complete_group(run.workspace->patch_g[0], 24, "scale_nums 1");
        EXPECT_EQ(std::string::npos, run.log.find("Compute 2 scale"));
        fs::remove_all(run.dir);
    }
    {
        // Without a 4*4 group the 2*2 sides are the uniform pairs of the
        // edges chosen for the 1*1 scale.
        const GenerationRun run = generate(2, "two");
        ASSERT_EQ(2u, run.workspace->patch_g.size());
        expect_complete_group(run.workspace->patch_g[0], 24, "scale_nums 2, 1*1");
        expect_complete_group(run.workspace->patch_g[1], 24, "scale_nums 2, 2*2");
        EXPECT_EQ((std::vector<std::vector<int>>{{0, 0}, {1, 1}, {2, 2}}),
                  run.workspace->patch_g[1].choose_sq);
        fs::remove_all(run.dir);
    }
}
