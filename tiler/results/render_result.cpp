#include "results/render_result.h"

#include "setup/image_output.h"
#include "setup/number_text.h"
#include "setup/output_file.h"
#include "setup/run_parameters.h"
#include "tiles/svg_output.h"
#include "tiles/tile_render.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <iostream>

namespace {

// Outline colours of the division canvas by patch side - 1 (BGR); sides 1,
// 2, 3, 4 as given, side 8 yellow so the largest patches stand apart.
const cv::Scalar outline_colours[4] = {
    cv::Scalar(255, 0, 0), cv::Scalar(0, 255, 0), cv::Scalar(0, 0, 255), cv::Scalar(255, 0, 255)};
const cv::Scalar outline_colour_8(0, 255, 255);

cv::Scalar outline_colour(int k)
{
    if (k >= 1 && k <= 4) return outline_colours[k - 1];
    return outline_colour_8;
}

cv::Point rounded(double x, double y)
{
    return cv::Point(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
}

// Square outline of a k x k patch with top-left corner (x, y), drawn cell
// side by cell side.
void draw_patch_outline(cv::Mat& canvas, int k, double x, double y)
{
    const cv::Scalar colour = outline_colour(k);
    for (int i = 0; i < k; ++i) {
        for (int j = 0; j < k; ++j) {
            if (i == 0)
                cv::line(canvas, rounded(x + j * 75, y), rounded(x + (j + 1) * 75, y), colour, 3,
                         cv::LINE_8);
            if (i == k - 1)
                cv::line(canvas, rounded(x + j * 75, y + k * 75),
                         rounded(x + (j + 1) * 75, y + k * 75), colour, 3, cv::LINE_8);
            if (j == 0)
                cv::line(canvas, rounded(x, y + i * 75), rounded(x, y + (i + 1) * 75), colour, 3,
                         cv::LINE_8);
            if (j == k - 1)
                cv::line(canvas, rounded(x + k * 75, y + i * 75),
                         rounded(x + k * 75, y + (i + 1) * 75), colour, 3, cv::LINE_8);
        }
    }
}

cv::Point2f cell_origin(int row, int col)
{
    return cv::Point2f(static_cast<float>(col * 75 + 10), static_cast<float>(row * 75 + 10));
}

bool valid_tile(int h, const std::vector<SourceTile>& tiles)
{
    return h >= 0 && h < static_cast<int>(tiles.size());
}

cv::Mat white_canvas()
{
    return cv::Mat(canvas_height, canvas_width, CV_8UC3, cv::Scalar(255, 255, 255));
}

} // namespace

void render_result(TilingWorkspace& workspace, const std::vector<SourceTile>& tiles,
                   const std::vector<BoundaryEdge>& edges, int L, int I)
{
    const std::string name = result_folder + "tiling_result_with_init_" + integer_text(L);
    // Only a call with I = 0 writes a document. With I > 0 no document is
    // being written, so svg_path stays empty and a stale file of that name
    // from an earlier run cannot pick up polygons.
    svg_path.clear();
    if (I == 0) {
        svg_path = name + "_" + integer_text(I) + ".svg";
        start_svg(svg_path);
    }

    TextFile error_file(result_folder + "error.txt");
    TextFile summary(result_num_path, WriteMode::append);

    const int rows = workspace.grid_rows;
    const int cols = workspace.grid_cols;
    std::vector<int> scratch(static_cast<std::size_t>(rows) * cols, -1);
    for (PatchGroup& group : workspace.patch_g) group.used_number = 0;

    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < cols; ++col) {
            const int s = workspace.patch_scale_at[row][col];
            if (s < 0 || s >= scale_count_max) continue;
            const int k = scale_sides[s];
            for (int dr = 0; dr < k && row + dr < rows; ++dr)
                for (int dk = 0; dk < k && col + dk < cols; ++dk)
                    scratch[(row + dr) * cols + col + dk] = s;
        }
    }

    const int side_length =
        !edges.empty() && edges[0].side_length > 0 ? edges[0].side_length : tile_pixels;
    const double tile_square = static_cast<double>(side_length) * side_length;

    // The canvases are drawn one after the other and each is freed once
    // saved: at 500 x 500 cells one canvas takes 4.2 GB.
    int empty = 0;
    double sum = 0;
    {
        cv::Mat black = white_canvas();
        for (int row = 0; row < rows; ++row) {
            for (int col = 0; col < cols; ++col) {
                const int h = workspace.cell_tile[row][col];
                if (!valid_tile(h, tiles)) {
                    ++empty;
                    error_file << 0 << " ";
                } else {
                    const double e =
                        std::fabs(workspace.reference_density[row][col] - tiles[h].ink / tile_square);
                    error_file << e << " ";
                    sum += e;
                    draw_tile_black(tiles[h], black, cell_origin(row, col), 1);
                }
                const int s = workspace.patch_scale_at[row][col];
                if (I == 0 && s >= 0 && s < static_cast<int>(workspace.patch_g.size()))
                    workspace.patch_g[s].used_number += 1;
            }
            error_file << "\n";
        }
        error_file.commit();
        if (I > 0)
            write_png(result_folder + "tiling_black_" + integer_text(L) + "_after_" +
                          integer_text(I) + "_iter_times.png",
                      black);
        else
            write_png(result_folder + "tiling_result_black_with_init_" + integer_text(L) + ".png",
                      black);
    }

    if (I == 0) {
        {
            cv::Mat colour = white_canvas();
            for (int row = 0; row < rows; ++row) {
                for (int col = 0; col < cols; ++col) {
                    const int h = workspace.cell_tile[row][col];
                    if (valid_tile(h, tiles))
                        draw_tile_coloured(tiles[h], colour, cell_origin(row, col),
                                           scratch[row * cols + col], 1.0);
                }
            }
            write_png(name + ".png", colour);
        }
        {
            cv::Mat division = white_canvas();
            for (int row = 0; row < rows; ++row) {
                for (int col = 0; col < cols; ++col) {
                    const int s = workspace.patch_scale_at[row][col];
                    if (s < 0 || s >= scale_count_max) continue;
                    const cv::Point2f origin = cell_origin(row, col);
                    draw_patch_outline(division, scale_sides[s], origin.x, origin.y);
                }
            }
            write_png(result_folder + "divide_with_init_" + integer_text(L) + ".png", division);
        }
    }

    // With every cell empty there is nothing to average: report 0.
    const int covered = cols * rows - empty;
    const double average = covered > 0 ? sum / covered : 0.0;
    std::cout << "Total empty number: " << empty << std::endl;
    std::cout << "all density error:" << average << std::endl;
    std::cout << "each scale number: ";
    for (const PatchGroup& group : workspace.patch_g) std::cout << group.used_number << "  ";
    std::cout << std::endl;
    workspace.total_density_error = sum;

    summary << "\n"
            << "After " << L << " scale " << I << " tiling iters, the empty area : " << empty << "\n"
            << "Total density error: " << workspace.total_density_error << "  average: " << average
            << "\n\n";
    summary.commit();

    if (I == 0) end_svg();
}
