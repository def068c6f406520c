// Whole runs with the refinement stage: seams, coverage and what the run
// reports, against an unrefined run of the same seed.
#include "run_fixture.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

struct FinalCells {
    std::vector<std::vector<int>> tile;  // cell_tile after the run
    int seam_mismatches = 0;             // shared sides of two covered cells that differ
};

FinalCells final_cells(const TilingWorkspace& ws, const std::vector<SourceTile>& tiles)
{
    FinalCells cells;
    for (int r = 0; r < ws.grid_rows; ++r)
        cells.tile.emplace_back(&ws.cell_tile[r][0], &ws.cell_tile[r][0] + ws.grid_cols);
    const auto covered = [&](int r, int c) {
        const int h = ws.cell_tile[r][c];
        return h >= 0 && h < static_cast<int>(tiles.size());
    };
    for (int r = 0; r < ws.grid_rows; ++r)
        for (int c = 0; c < ws.grid_cols; ++c) {
            if (!covered(r, c)) continue;
            const SourceTile& tile = tiles[ws.cell_tile[r][c]];
            if (c + 1 < ws.grid_cols && covered(r, c + 1) &&
                tile.sides[side_right].edge_id != tiles[ws.cell_tile[r][c + 1]].sides[side_left].edge_id)
                ++cells.seam_mismatches;
            if (r + 1 < ws.grid_rows && covered(r + 1, c) &&
                tile.sides[side_bottom].edge_id != tiles[ws.cell_tile[r + 1][c]].sides[side_top].edge_id)
                ++cells.seam_mismatches;
        }
    return cells;
}

// The number after the last `label` in `text`, or -1 when the label is missing.
double number_after(const std::string& text, const std::string& label)
{
    const std::size_t at = text.rfind(label);
    if (at == std::string::npos) return -1;
    std::istringstream in(text.substr(at + label.size()));
    double value = -1;
    in >> value;
    return value;
}

} // namespace

// Refined runs keep every seam and every covered cell, start from exactly
// the unrefined mosaic and report the same figures on the console and in
// result_num.txt as the final rendering's "average:".
TEST_F(RunJob, RefinedRunsKeepTheSeamsAndReportTheirGain)
{
    copy_picture("astronaut_32.png");
    struct Run {
        const char* mode;
        FinalCells cells;
        std::string console;
        std::string summary;   // result_num.txt
        std::string folder;    // the folder's name
    };
    Run runs[] = {{"off", {}, {}, {}, {}}, {"outline", {}, {}, {}, {}}, {"free", {}, {}, {}, {}}};
    for (Run& run : runs) {
        write_para("Image_name astronaut_32.png scale_nums 2 iter_num 0 random_seed 5 refine " +
                   std::string(run.mode) + "\n");
        JobSettings job;
        job.output_root = run.mode;
        job.outputs = OutputSet::essential;
        int status = -1;
        run_with_errors(job, status, &run.console,
                        [&](const TilingWorkspace& ws, const std::vector<SourceTile>& tiles, const RunRecord&) {
                            run.cells = final_cells(ws, tiles);
                        });
        ASSERT_EQ(0, status) << run.mode;
        const std::vector<std::string> names = folders_in(run.mode);
        ASSERT_EQ(1u, names.size()) << run.mode;
        run.folder = names.front();
        run.summary = read_file(dir_.path() / run.mode / run.folder / "result_num.txt");
    }

    const Run& off = runs[0];
    EXPECT_EQ(std::string::npos, off.console.find("Refinement"));
    EXPECT_EQ(std::string::npos, off.summary.find("Refinement"));
    const double unrefined = number_after(off.summary, "  average: ");
    ASSERT_GT(unrefined, 0);
    for (const Run* run : {&runs[1], &runs[2]}) {
        const std::string mode = run->mode;
        EXPECT_EQ(0, run->cells.seam_mismatches) << mode;
        // The same cells are covered; every blank or empty cell stays so.
        ASSERT_EQ(off.cells.tile.size(), run->cells.tile.size()) << mode;
        int changed = 0;
        for (std::size_t r = 0; r < off.cells.tile.size(); ++r)
            for (std::size_t c = 0; c < off.cells.tile[r].size(); ++c) {
                const int before = off.cells.tile[r][c];
                const int after = run->cells.tile[r][c];
                EXPECT_EQ(before >= 0, after >= 0) << mode << " cell " << r << "," << c;
                if (before < 0) {
                    EXPECT_EQ(before, after) << mode << " cell " << r << "," << c;
                }
                changed += before != after;
            }
        // The placement, and with it the folder's totals, is the unrefined
        // one; the mode joins the name.
        std::string folder = off.folder;
        folder.insert(folder.find("_dif11_") + 6, "_" + mode);
        EXPECT_EQ(folder, run->folder) << mode;

        const std::string line = "Refinement " + mode + ": " + std::to_string(changed) +
                                 " cells changed, average density error ";
        const std::size_t at = run->console.find(line);
        ASSERT_NE(std::string::npos, at) << run->console;
        std::istringstream figures(run->console.substr(at + line.size()));
        double before = -1, after = -1;
        std::string arrow;
        figures >> before >> arrow >> after;
        EXPECT_EQ("->", arrow) << mode;
        EXPECT_EQ(unrefined, before) << mode;
        EXPECT_LT(after, before / 2) << mode;
        EXPECT_EQ(after, number_after(run->summary, "  average: ")) << mode;
        const std::size_t calculated = run->console.find("Time consumption for calculate all: ");
        const std::size_t timed = run->console.find("\nTime consumption for refinement: ");
        EXPECT_LT(calculated, at) << mode;
        EXPECT_LT(at, timed) << mode;
        EXPECT_LT(timed, run->console.find("compute over!")) << mode;

        const std::string lines = "\nRefinement: " + mode + "\nCells changed: " + std::to_string(changed) +
                                  "\nAverage density error before: ";
        const std::size_t in_summary = run->summary.find(lines);
        ASSERT_NE(std::string::npos, in_summary) << run->summary;
        EXPECT_EQ(before, number_after(run->summary, lines)) << mode;
        EXPECT_EQ(after, number_after(run->summary, "\nAverage density error after: ")) << mode;
    }
    // Free sides do at least as well as kept outlines.
    EXPECT_LE(number_after(runs[2].summary, "  average: "), number_after(runs[1].summary, "  average: "));
}
