// Whole runs of one picture without refinement and in each refinement
// mode, with the same seed, and the figures of their final mosaics.
// Usage: bench_refine_runs PICTURE SEED OUTPUT_DIR [WIDTHS]
// Runs the job as `Ombrila --seed SEED --outputs essential --no-cache
// --output DIR --refine MODE [--edge-widths WIDTHS] PICTURE` does (default
// settings, no para.txt needed) and prints one line per mode:
//   picture family mode error ratio limit error/limit ssim seams stage_s patch_s run_s
// family is "built-in" or WIDTHS;
// error is the final "average:" of result_num.txt (the mean of error.txt
// over covered cells); ratio is the unrefined error over the mode's; limit
// is the mean over the covered cells of the distance to the nearest tile
// density, edges ignored; ssim compares the cell densities (ink / 5625 of
// each cell's tile, 0 for a cell without one) with the reference density
// map (11 x 11 Gaussian window, sigma 1.5, densities in 0..1); seams counts
// the shared sides of two covered cells whose edge ids differ; stage_s is
// the console's "Time consumption for refinement:" (- for off); patch_s
// the patch-set search (the console's time after the patch sets less the
// time after loading the picture, with a cold cache); run_s the whole run.
#include "driver/run_driver.h"
#include "setup/refine_mode.h"
#include "setup/run_parameters.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Figures {
    double limit = 0;   // mean nearest-tile error over covered cells
    double ssim = 0;
    int seams = 0;
    int covered = 0;
};

bool valid_tile(int h, const std::vector<SourceTile>& tiles)
{
    return h >= 0 && h < static_cast<int>(tiles.size());
}

// Mean SSIM of two maps of values in 0..1 (Wang et al., Gaussian window).
double mean_ssim(const cv::Mat& x, const cv::Mat& y)
{
    const double c1 = 0.01 * 0.01, c2 = 0.03 * 0.03;
    const cv::Size window(11, 11);
    const double sigma = 1.5;
    cv::Mat mx, my, xx, yy, xy;
    cv::GaussianBlur(x, mx, window, sigma);
    cv::GaussianBlur(y, my, window, sigma);
    cv::GaussianBlur(x.mul(x), xx, window, sigma);
    cv::GaussianBlur(y.mul(y), yy, window, sigma);
    cv::GaussianBlur(x.mul(y), xy, window, sigma);
    const cv::Mat mx2 = mx.mul(mx), my2 = my.mul(my), mxy = mx.mul(my);
    const cv::Mat sx = xx - mx2, sy = yy - my2, sxy = xy - mxy;
    cv::Mat numerator = (2 * mxy + c1).mul(2 * sxy + c2);
    cv::Mat denominator = (mx2 + my2 + c1).mul(sx + sy + c2);
    cv::Mat map;
    cv::divide(numerator, denominator, map);
    return cv::mean(map)[0];
}

Figures measure(const TilingWorkspace& ws, const std::vector<SourceTile>& tiles)
{
    Figures f;
    std::vector<double> densities;
    for (const SourceTile& tile : tiles) densities.push_back(tile.ink / tile_area);
    std::sort(densities.begin(), densities.end());
    cv::Mat target(ws.grid_rows, ws.grid_cols, CV_64F), cells(ws.grid_rows, ws.grid_cols, CV_64F);
    double limit_sum = 0;
    for (int r = 0; r < ws.grid_rows; ++r)
        for (int c = 0; c < ws.grid_cols; ++c) {
            const double want = ws.reference_density[r][c];
            const int h = ws.cell_tile[r][c];
            target.at<double>(r, c) = want;
            cells.at<double>(r, c) = valid_tile(h, tiles) ? tiles[h].ink / tile_area : 0.0;
            if (!valid_tile(h, tiles)) continue;
            ++f.covered;
            const auto above = std::lower_bound(densities.begin(), densities.end(), want);
            double best = 1e9;
            if (above != densities.end()) best = *above - want;
            if (above != densities.begin()) best = std::min(best, want - *(above - 1));
            limit_sum += best;
            if (c + 1 < ws.grid_cols && valid_tile(ws.cell_tile[r][c + 1], tiles) &&
                tiles[h].sides[side_right].edge_id != tiles[ws.cell_tile[r][c + 1]].sides[side_left].edge_id)
                ++f.seams;
            if (r + 1 < ws.grid_rows && valid_tile(ws.cell_tile[r + 1][c], tiles) &&
                tiles[h].sides[side_bottom].edge_id != tiles[ws.cell_tile[r + 1][c]].sides[side_top].edge_id)
                ++f.seams;
        }
    f.limit = f.covered > 0 ? limit_sum / f.covered : 0;
    f.ssim = mean_ssim(cells, target);
    return f;
}

// The number after the last `label` in `text`; -1 when there is none.
double last_number_after(const std::string& text, const std::string& label)
{
    const std::size_t at = text.rfind(label);
    if (at == std::string::npos) return -1;
    std::istringstream in(text.substr(at + label.size()));
    double value = -1;
    in >> value;
    return value;
}

std::string read_all(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        std::cerr << "Usage: bench_refine_runs PICTURE SEED OUTPUT_DIR [WIDTHS]\n";
        return 2;
    }
    const std::string widths = argc == 5 ? argv[4] : "";
    const std::string family = widths.empty() ? "built-in" : widths;
    const std::string picture = argv[1];
    std::string name = picture.substr(picture.find_last_of('/') + 1);
    double unrefined = -1;
    for (RefineMode mode : {RefineMode::off, RefineMode::outline, RefineMode::free}) {
        const std::string mode_name = refine_mode_name(mode);
        std::ostringstream console, errors;
        JobSettings job;
        job.config = std::string(argv[3]) + "/no-para.txt";
        job.pictures = {picture};
        job.overrides = {std::string("random_seed ") + argv[2], "refine " + mode_name};
        if (!widths.empty()) job.overrides.push_back("edge_widths " + widths);
        job.patch_cache = false;
        job.output_root = std::string(argv[3]) + "/" + mode_name;
        job.outputs = OutputSet::essential;
        job.pause = false;
        job.console = &console;
        job.errors = &errors;
        Figures figures;
        double run_seconds = 0;
        const auto begin = std::chrono::steady_clock::now();
        const int status = run_job(job, [&](const TilingWorkspace& ws, const std::vector<SourceTile>& tiles, const RunRecord&) {
            // The run's time without the measuring, which is the bench's own.
            run_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
            figures = measure(ws, tiles);
        });
        if (status != 0) {
            std::cerr << name << " " << mode_name << ": the run failed (status " << status << ")\n"
                      << errors.str();
            return 1;
        }
        // The one folder the run left, under its final name.
        std::string summary;
        for (const auto& entry : std::filesystem::directory_iterator(job.output_root))
            summary = read_all((entry.path() / "result_num.txt").string());
        const double error = last_number_after(summary, "  average: ");
        if (mode == RefineMode::off) unrefined = error;
        const double stage = last_number_after(console.str(), "Time consumption for refinement: ");
        const double patch_sets = last_number_after(console.str(), "Time consumption for multi-scale tiles generation: ") -
                                  last_number_after(console.str(), "Time consumption for loading image: ");
        char line[320];
        std::snprintf(line, sizeof line, "%-20s %-19s %-8s %8.5f %6.2f %8.5f %6.2f %6.3f %5d ", name.c_str(),
                      family.c_str(), mode_name.c_str(), error, error > 0 ? unrefined / error : 0.0, figures.limit,
                      figures.limit > 0 ? error / figures.limit : 0.0, figures.ssim, figures.seams);
        std::cout << line;
        if (mode == RefineMode::off)
            std::snprintf(line, sizeof line, "     - %7.3f %6.2f", patch_sets, run_seconds);
        else
            std::snprintf(line, sizeof line, "%6.3f %7.3f %6.2f", stage, patch_sets, run_seconds);
        std::cout << line << std::endl;
    }
    return 0;
}
