#include "patches/candidate_images.h"

#include "io/image_output.h"
#include "patches/patch_drawing.h"
#include "tiles/tile_render.h"

#include <opencv2/imgproc.hpp>

#include <ostream>
#include <sstream>
#include <utility>

CandidateDrawing candidate_drawing(std::vector<SourceTile> tiles, std::vector<BoundaryEdge> edges,
                                   const std::string& folder, RunOutput& output, std::ostream& out)
{
    auto sources = std::make_shared<CandidateSources>();
    sources->tiles = std::move(tiles);
    sources->edges = std::move(edges);
    for (size_t i = 0; i < sources->edges.size(); ++i)
        sources->edge_position.emplace(sources->edges[i].id, static_cast<int>(i));
    // The same for every candidate image: listed once.
    PngFormat palette = png_palette(tile_drawing_colours(sources->tiles, sources->edges));
    return CandidateDrawing{std::move(sources), folder, output, out, std::move(palette)};
}

std::string candidate_image_name(const std::string& prefix, const Patch& combination)
{
    std::string name = prefix;
    const int order[4] = {patch_left, patch_top, patch_right, patch_bottom};
    for (int side : order)
        name += static_cast<char>('0' + (combination.side[side] / 30) % 75);
    return name;
}

namespace {

void draw_sequence_edge(cv::Mat& image, const CanvasColours& colours, const CandidateSources& sources,
                        int edge_id, cv::Point2f start, cv::Point2f end)
{
    const auto found = sources.edge_position.find(edge_id);
    if (found == sources.edge_position.end())
        return;
    TileSide side;
    side.start = start;
    side.end = end;
    attach_edge(side, sources.edges[found->second]);
    draw_side(side, colours, image, cv::Point2f(0, 0), cv::Point());
}

} // namespace

// Both images are drawn and written on one background worker while the
// search goes on, from copies and `input.sources` only.
void draw_candidates(const PatchGroup& g, const std::vector<Patch>& candidates,
                     const std::vector<double>& costs, const CandidateDrawing& input,
                     const std::string& name)
{
    struct Sides {
        std::vector<int> left, right, top, bottom;  // edge ids along each side
    };
    std::vector<Sides> sides;
    for (const Patch& c : candidates)
        sides.push_back({g.sq[c.side[patch_left]], g.sq[c.side[patch_right]],
                         g.sq[c.side[patch_top]], g.sq[c.side[patch_bottom]]});
    const int m = g.tiles_per_side;
    const std::string path = input.folder + name;
    const bool want_tiles = input.output.wanted(path + ".png");
    const bool want_edges = input.output.wanted(path + "_edge.png");
    if (!want_tiles && !want_edges)
        return;
    // What drawing the tiles reports is said here, before the job is handed
    // over: the background worker prints nothing.
    if (want_tiles)
        for (const Patch& c : candidates)
            for (int k = patch_tiles_without_ink(c, m, input.sources->tiles); k > 0; --k)
                input.out << "No content pattern!" << std::endl;
    // Drawn in the tiles' and edges' colours only: stored as a palette, and
    // drawn as an index image of it, 37 MB where a BGR canvas takes 112 MB,
    // which the encoder reads as it is instead of looking every pixel up.
    // Nothing is antialiased (labels included) or blended, so the decoded
    // pixels are those of the BGR drawing. A full palette of 256 colours
    // has no index left for a colour it lacks: it is drawn in BGR.
    PngFormat format = input.palette;
    if (format.colours.size() > 256)
        format = PngFormat();
    CanvasColours colours;
    if (format.kind == PngFormat::palette && format.colours.size() < 256)
        colours.palette = format.colours;
    RunOutput& output = input.output;
    draw_in_background(output, want_tiles ? path + ".png" : path + "_edge.png",
                       [&output, sources = input.sources, candidates, costs, sides = std::move(sides), m,
                        path, want_tiles, want_edges, colours, format](cv::Mat& canvas) {
        const cv::Scalar white = canvas_colour(colours, cv::Scalar(255, 255, 255));
        const cv::Scalar black = canvas_colour(colours, cv::Scalar(0, 0, 0));
        if (want_tiles) {
            canvas.create(5500, 6800, canvas_type(colours));
            canvas.setTo(white);
            for (size_t i = 0; i < candidates.size(); ++i) {
                const int x0 = (75 * m + 100) * (static_cast<int>(i) % 12) + 10;
                const int y0 = (75 * m + 200) * (static_cast<int>(i) / 12) + 10;
                paint_patch_tiles(candidates[i], m, cv::Point(x0, y0), canvas, sources->tiles,
                                  cv::Point(0, 0), colours);
                std::ostringstream label;
                label << i << "  den:" << costs[i] / m / m;
                cv::putText(canvas, label.str(), cv::Point(x0, y0 + 85 * m + 35),
                            cv::FONT_HERSHEY_SIMPLEX, 1.0, black, 2, cv::LINE_8);
            }
            write_png(output, path + ".png", canvas, format);
        }
        if (!want_edges)
            return;
        canvas.create(5500, 6800, canvas_type(colours));
        canvas.setTo(white);
        auto point = [](int x, int y) {
            return cv::Point2f(static_cast<float>(x), static_cast<float>(y));
        };
        for (size_t i = 0; i < sides.size(); ++i) {
            const Sides& c = sides[i];
            const int X = 270 * static_cast<int>(i);
            const int far = 110 * (m - 1) + 120;
            for (int j = 0; j < m; ++j) {
                draw_sequence_edge(canvas, colours, *sources, c.left[j],
                                   point(X + 10, 110 * j + 10), point(X + 10, 110 * j + 110));
                draw_sequence_edge(canvas, colours, *sources, c.right[j],
                                   point(X + far, 110 * j + 10), point(X + far, 110 * j + 110));
            }
            for (int k = 0; k < m; ++k) {
                draw_sequence_edge(canvas, colours, *sources, c.top[k],
                                   point(X + 110 * k + 10, 10), point(X + 110 * k + 120, 10));
                draw_sequence_edge(canvas, colours, *sources, c.bottom[k],
                                   point(X + 110 * k + 10, far), point(X + 110 * k + 120, far));
            }
        }
        write_png(output, path + "_edge.png", canvas, format);
    });
}
