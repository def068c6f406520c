/*
 * Lays out charts of the patches in each scale's group, prints and records how often they are
 * used, and queues the charts as PNG files. Layout and painting are separate: the layout functions
 * produce items with a position and labels in chart coordinates, and the paint functions draw them
 * later, whole or one band at a time. usage_statistics runs the layout for every group in turn,
 * stacking them down the chart by a growing offset. The layout of used patches also changes the
 * group, sorting its patches and refilling its counts, and the closing totals read the used_number
 * it leaves. Background jobs outlive the call, so they hold shared copies of items, tiles and
 * edges.
 */
#include "results/usage_statistics.h"

#include "io/background_images.h"
#include "io/image_output.h"
#include "io/output_file.h"
#include "patches/patch_drawing.h"
#include "results/result_formats.h"
#include "setup/run_parameters.h"
#include "tiles/tile_render.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <iomanip>
#include <iostream> // the transition forms at the end only
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

namespace {

constexpr int cell_pitch = 85; // 75-pixel tiles with 10-pixel gaps

struct UsageRecord {
    double density = 0; // stored (all_classes) or measured (the used-class charts) density
    int use_count = 0;  // use_count of the patch drawn for the class
};

// records and items grow together, so entry n of each belongs to the same class and classes_drawn
// is the length of both.
struct GroupDrawing {
    int classes_drawn = 0;           // items drawn
    std::vector<UsageRecord> records; // records[classes_drawn]
    std::vector<UsageItem> items;     // items[classes_drawn]
};

// Uses a stream of its own, so the fixed format does not stick to the console or a file: 0.5 with
// 4 decimals gives "0.5000".
std::string fixed_text(double value, int decimals)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(decimals) << value;
    return text.str();
}

// (x, y) is the left end of the text's baseline, so the letters stand above y.
void label(cv::Mat& canvas, const std::string& text, int x, int y, double scale)
{
    cv::putText(canvas, text, cv::Point(x, y), cv::FONT_HERSHEY_SIMPLEX, scale,
                cv::Scalar(0, 0, 0), 2, cv::LINE_8);
}

// A k outside 1 to 8 counts as level 1, and a level of 0 is raised to the first entry, so the
// lookup never goes below the table.
int row_length_for(int k)
{
    const int level = k >= 1 && k <= 8 ? side_to_level[k] : 1;
    return usage_chart_row_lengths[std::max(level - 1, 0)];
}

// Lower-left corner of the tile at patch row j, column q of an item at (x, y).
cv::Point2f cell_corner(int x, int y, int j, int q)
{
    // For an item at (10, 10), row 0 and column 0 give (10, 95). The tile reaches 75 pixels up
    // from there, to 20, which leaves the 10-pixel gap above it.
    return cv::Point2f(static_cast<float>(x + cell_pitch * q),
                       static_cast<float>(y + cell_pitch + cell_pitch * j));
}

// Returns a pointer into `edges`, or null for an id that is not listed; the pointer lasts only as
// long as the vector is left alone.
const BoundaryEdge* edge_by_id(const std::vector<BoundaryEdge>& edges, int id)
{
    for (const BoundaryEdge& edge : edges)
        if (edge.id == id) return &edge;
    return nullptr;
}

// The border of a patch as sides carrying the edges of its side sequences.
void draw_patch_outline(const PatchGroup& group, const Patch& patch, int k, int x, int y,
                        cv::Mat& canvas, const std::vector<BoundaryEdge>& edges, cv::Point shift)
{
    // Null when the side has no valid sequence, when the sequence is shorter than the patch side,
    // or when the edge id is unknown. The draw step then leaves that side out.
    auto sequence_edge = [&](int which, int position) -> const BoundaryEdge* {
        const int id = patch.side[which];
        if (id < 0 || id >= static_cast<int>(group.sq.size())) return nullptr;
        const std::vector<int>& sequence = group.sq[id];
        if (position >= static_cast<int>(sequence.size())) return nullptr;
        return edge_by_id(edges, sequence[position]);
    };
    auto draw = [&](int j, int q, int tile_side, const BoundaryEdge* edge) {
        if (edge == nullptr) return;
        const cv::Point2f corner = cell_corner(x, y, j, q);
        // The corners are in order, so make_tile has nothing to report: the
        // stream takes no text, and painters on several threads may share it.
        static std::ostream nothing_to_report(nullptr);
        // Builds a whole tile only to get its sides in the right place. One side receives the edge
        // and is drawn, and the rest is dropped.
        SourceTile cell =
            make_tile(corner, cv::Point2f(corner.x + 75, corner.y - 75), nothing_to_report);
        attach_edge(cell.sides[tile_side], *edge);
        draw_side(cell.sides[tile_side], canvas, cv::Point2f(0, 0), shift);
    };
    // Left and right sequences are read from top to bottom, top and bottom ones from left to
    // right. A corner cell is visited once for each of its outer sides, and with k = 1 the single
    // cell is visited four times.
    for (int r = 0; r < k; ++r) {
        draw(r, 0, side_left, sequence_edge(patch_left, r));
        draw(r, k - 1, side_right, sequence_edge(patch_right, r));
    }
    for (int c = 0; c < k; ++c) {
        draw(0, c, side_top, sequence_edge(patch_top, c));
        draw(k - 1, c, side_bottom, sequence_edge(patch_bottom, c));
    }
}

void list_records(std::ostream& out, int scale_number, const std::vector<UsageRecord>& records)
{
    for (const UsageRecord& record : records)
        out << scale_number << " " << record.density << " " << record.use_count << "\n";
}

// Whether an item at `corner` with k tiles per side and labels below them
// can reach into the band rows [first_row, first_row + rows): tiles reach
// up to 75 pixels (and side dots a little more) above their lower-left
// corners, labels about 80 pixels below the tiles. Generous, as the
// drawing clips at the band's edges anyway.
bool reaches_band(cv::Point corner, int k, int first_row, int rows)
{
    // With k = 2 and the corner at row 10 the range is -90 to 10 + 255 + 150 = 415. A band of rows
    // 400 to 499 is therefore painted and one starting at 512 is skipped. An item that spans two
    // bands passes for both, and each draws its part.
    const int top = corner.y - 100;
    const int bottom = corner.y + cell_pitch * (k + 1) + 150;
    return bottom >= first_row && top < first_row + rows;
}

// all_classes for one group: every rotation class once, with its side
// outline; the items are collected into `charts` and drawn later.
int lay_out_group_all(const PatchGroup& group, int index, int offset,
                      AllClassesCharts& charts, const std::vector<SourceTile>& tiles,
                      std::ostream& data, std::ostream& out)
{
    std::vector<UsageItem>& chart = charts.chart;
    const int k = group.tiles_per_side;
    const int R = usage_chart_row_lengths[index];
    out << "The number of this scale's patch: " << group.patch.size() << std::endl;
    out << group.patch.size() << std::endl;

    // A set rather than a flag list sized by the tile count: class ids of a
    // group may outnumber the source tiles.
    std::set<int> seen;
    std::vector<UsageRecord> records;
    const int g = k * cell_pitch + 95;
    for (const Patch& patch : group.patch) {
        // The first patch of a class stands for it, and later ones with the same class_id are
        // skipped.
        if (!seen.insert(patch.class_id).second) continue;
        // The count so far is the item's place, filled row by row. If R were 4, item 5 would stand
        // in column 1 of row 1, which for k = 2 (g = 265) is (275, 275 + offset).
        const int n = static_cast<int>(records.size());
        const int x = (n % R) * g + 10;
        const int y = (n / R) * g + offset + 10;
        // The outline keeps a pointer to the group, whose side sequences are read only when it is
        // painted. The group must stay where it is, with `sq` unchanged, until then.
        charts.outlines.push_back({&group, patch, k, cv::Point(x, y)});
        chart.push_back({patch, k, cv::Point(x, y),
                         {{fixed_text(patch.density, 4), cv::Point(x, y + cell_pitch * k + 35), 1.0},
                          {std::to_string(patch.class_id),
                           cv::Point(x + 20 * k + 100, y + cell_pitch * k + 35), 0.9}}});
        // Reports on the item just added, so its messages come out during the layout; the band
        // painter has no stream to report to.
        report_tiles_without_ink({chart.back()}, tiles, out);
        records.push_back({patch.density, patch.use_count});
    }

    // Both stay 0 for a group without patches, where minmax_element would return the end iterator.
    double smallest = 0;
    double largest = 0;
    if (!records.empty()) {
        const auto range = std::minmax_element(
            records.begin(), records.end(),
            [](const UsageRecord& a, const UsageRecord& b) { return a.density < b.density; });
        smallest = range.first->density;
        largest = range.second->density;
    }
    out << "density:" << k << " " << smallest << " " << largest << std::endl;
    out << "patch_g[i].total_classes_num: " << group.total_classes_num << std::endl;
    list_records(data, index + 1, records);
    out << index + 1 << " scale has: " << group.patch.size() << " patches" << std::endl
              << std::endl;
    // The caller sizes the group's band from this stored count, not from the number of items laid
    // out, so the two have to agree.
    return group.total_classes_num;
}

// Sums the ink of the patch's k x k tiles; an index outside the tile list adds nothing.
long patch_ink(const Patch& patch, int k, const std::vector<SourceTile>& tiles)
{
    long ink = 0;
    for (int j = 0; j < k; ++j)
        for (int q = 0; q < k; ++q) {
            const int h = patch.tile[j][q];
            if (h >= 0 && h < static_cast<int>(tiles.size())) ink += tiles[h].ink;
        }
    return ink;
}

// Draws one patch for each class that was used, in the order the sorting leaves. It rebuilds
// class_times and patch_times and reorders group.patch for every chart kind, but sets used_number
// and writes to `summary` only for used_classes.
GroupDrawing lay_out_group_used(PatchGroup& group, UsageChart chart,
                                int x_base, int y_base, const std::vector<SourceTile>& tiles,
                                std::ostream& summary, std::ostream& out)
{
    const bool used_classes = chart == UsageChart::used_classes;
    const int k = group.tiles_per_side;
    const int R = row_length_for(k);
    const int level = k >= 1 && k <= 8 ? side_to_level[k] : 1;

    // The class counts are built by adding, so a second chart of the same group would double them
    // without the clearing.
    group.class_times.clear();
    group.patch_times.clear();
    for (const Patch& patch : group.patch) {
        group.class_times[patch.class_id] += patch.use_count;
        group.patch_times[patch.index] = patch.use_count;
    }
    sort_by_class(group.patch);
    // The order decides both where a class stands and which of its patches is drawn, since the
    // loop below takes the first one it meets.
    if (chart == UsageChart::density_order) sort_by_density(group.patch);

    out << "choice " << static_cast<int>(chart) << "  _0x: " << x_base + 10 << "  " << y_base + 10
        << std::endl;
    out << "The number of this scale's patch: " << group.patch.size() << std::endl;

    GroupDrawing drawing;
    std::set<int> drawn;
    long times_sum = 0;
    const int B = k * cell_pitch + 100;
    for (const Patch& patch : group.patch) {
        const int times = group.class_times[patch.class_id];
        // The test is on the uses of the whole class. If its patches were used 0 and 3 times, the
        // class is drawn with 3, even when the patch shown is the one with 0.
        if (times == 0 || drawn.count(patch.class_id) > 0) continue;
        drawn.insert(patch.class_id);
        const int n = drawing.classes_drawn;
        const int x = (n % R) * B + x_base + 10;
        const int y = (n / R) * B + y_base + 10;
        // The density is measured from the tiles' ink here, while the all_classes chart shows the
        // one stored in the patch.
        const double measured = patch_ink(patch, k, tiles) / tile_area / (k * k);
        // The labels are the measured density and the class's uses on one line, with the uses of
        // the drawn patch itself on the line below.
        drawing.items.push_back(
            {patch, k, cv::Point(x, y),
             {{fixed_text(measured, 4), cv::Point(x, y + cell_pitch * k + 35)},
              {std::to_string(times), cv::Point(20 * (level - 1) + x + 110, y + cell_pitch * k + 35)},
              {std::to_string(group.patch_times[patch.index]), cv::Point(x, y + cell_pitch * k + 70)}}});
        drawing.records.push_back({measured, patch.use_count});
        ++drawing.classes_drawn;
        if (used_classes) {
            out << "(class,times):" << patch.class_id << " " << times << std::endl;
            summary << "(class,times):" << patch.class_id << " " << times << "\n";
            times_sum += times;
        }
    }

    double smallest = 0;
    double largest = 0;
    if (!drawing.records.empty()) {
        const auto range = std::minmax_element(
            drawing.records.begin(), drawing.records.end(),
            [](const UsageRecord& a, const UsageRecord& b) { return a.density < b.density; });
        smallest = range.first->density;
        largest = range.second->density;
    }
    out << "min_d: " << smallest << "  " << largest << "  den: " << smallest / (k * k)
        << " used_number: " << group.used_number << std::endl;

    if (used_classes) {
        if (drawing.classes_drawn > 0) {
            std::ostringstream line;
            line << k << " size has density range (" << smallest / (k * k) << ", "
                 << largest / (k * k) << ")";
            out << line.str() << std::endl;
            summary << line.str() << "\n";
        }
        // Set only now, so the "used_number" printed above is the value from before this call. As
        // each used class is drawn once, the sum is the number of uses over all patches of the
        // group.
        group.used_number = static_cast<int>(times_sum);
        // Counts patches, not classes. Two patches of one class used 2 and 3 times, beside an
        // unused class, give 2 patches, 1 rotate class and 5 in total.
        const long used_patches = std::count_if(group.patch.begin(), group.patch.end(),
                                                [](const Patch& p) { return p.use_count != 0; });
        std::ostringstream line;
        line << used_patches << " patch (" << drawing.classes_drawn
             << " rotate class) are used for " << times_sum << " total number ";
        out << line.str() << std::endl;
        summary << line.str() << "\n";
    }
    return drawing;
}

// Pixels down the chart that a group takes before the next one starts. If R were 10, 25 items with
// k = 2 would give 3 * 125 * 2 + 150 = 900. The row count is at least 1, so an empty group still
// takes up space.
int band_height(int items, int R, int k)
{
    return (items / R + 1) * (75 + 50) * k + 150;
}

} // namespace

// Paints on a canvas that holds the whole chart, so positions are used as they are. Unlike the
// band version it reports tiles without ink itself, before painting.
void paint_usage_items(const std::vector<UsageItem>& items, cv::Mat& canvas,
                       const std::vector<SourceTile>& tiles, std::ostream& out)
{
    report_tiles_without_ink(items, tiles, out);
    for (const UsageItem& item : items) {
        paint_patch_tiles(item.patch, item.k, item.corner, canvas, tiles, cv::Point());
        for (const UsageLabel& text : item.labels)
            label(canvas, text.text, text.at.x, text.at.y, text.scale);
    }
}

void paint_usage_items_in_band(const std::vector<UsageItem>& items, cv::Mat& band, int first_row,
                               const std::vector<SourceTile>& tiles)
{
    // Chart row y is row y - first_row of the band: with a band starting at 512, a label at row
    // 600 goes to row 88. Tiles get this through the shift and labels by the subtraction below.
    const cv::Point shift(0, -first_row);
    for (const UsageItem& item : items) {
        if (!reaches_band(item.corner, item.k, first_row, band.rows)) continue;
        paint_patch_tiles(item.patch, item.k, item.corner, band, tiles, shift);
        for (const UsageLabel& text : item.labels)
            label(band, text.text, text.at.x, text.at.y - first_row, text.scale);
    }
}

// Follows item.group and looks up its edges at paint time, so the groups and `edges` have to be
// alive for every band.
void paint_outline_items_in_band(const std::vector<OutlineItem>& items, cv::Mat& band,
                                 int first_row, const std::vector<BoundaryEdge>& edges)
{
    for (const OutlineItem& item : items)
        if (reaches_band(item.corner, item.k, first_row, band.rows))
            draw_patch_outline(*item.group, item.patch, item.k, item.corner.x, item.corner.y, band,
                               edges, cv::Point(0, -first_row));
}

void report_tiles_without_ink(const std::vector<UsageItem>& items,
                              const std::vector<SourceTile>& tiles, std::ostream& out)
{
    // Prints one line for each such tile, not one for each patch.
    for (const UsageItem& item : items)
        for (int n = patch_tiles_without_ink(item.patch, item.k, tiles); n > 0; --n)
            out << "No content pattern!" << std::endl;
}

std::vector<UsageItem> lay_out_group_usage(RunOutput& output, PatchGroup& group, UsageChart chart,
                                           int x_base, int y_base,
                                           const std::vector<SourceTile>& tiles,
                                           const std::string& summary_path, std::ostream& out)
{
    // Only used_classes gets a path here, and only then does the layout write to the stream. The
    // same holds in draw_group_usage.
    TextFile summary(output, chart == UsageChart::used_classes ? summary_path : std::string(),
                     WriteMode::append);
    return lay_out_group_used(group, chart, x_base, y_base, tiles, summary, out).items;
}

// Lays out and paints at once on the caller's canvas, and returns the number of classes drawn.
int draw_group_usage(RunOutput& output, PatchGroup& group, UsageChart chart, int x_base,
                     int y_base, cv::Mat& canvas, const std::vector<SourceTile>& tiles,
                     const std::string& summary_path, std::ostream& out)
{
    TextFile summary(output, chart == UsageChart::used_classes ? summary_path : std::string(),
                     WriteMode::append);
    const GroupDrawing drawing = lay_out_group_used(group, chart, x_base, y_base, tiles, summary, out);
    paint_usage_items(drawing.items, canvas, tiles, out);
    return drawing.classes_drawn;
}

void queue_items_chart(RunOutput& output, const std::string& path, int width, int height,
                       std::vector<UsageItem> items, const SharedTiles& tiles,
                       const PngFormat& format)
{
    if (!output.wanted(path))
        return;
    // The job shares the items through a pointer, so copying the closure does not copy the list.
    // `output` is held by reference and must outlive the job.
    auto drawn = std::make_shared<const std::vector<UsageItem>>(std::move(items));
    write_in_background(output, path, [&output, path, width, height, drawn, tiles, format] {
        write_drawing_in_bands(output, path, width, height, [&drawn, &tiles](cv::Mat& band, int first_row) {
            paint_usage_items_in_band(*drawn, band, first_row, *tiles);
        }, format);
    });
}

AllClassesCharts lay_out_all_classes(const TilingWorkspace& workspace, RunRecord& run,
                                     const std::vector<SourceTile>& tiles,
                                     const std::string& data_path)
{
    std::ostream& out = *run.console;
    // The limit keeps i inside the tables that are indexed by scale.
    const int groups = std::min(static_cast<int>(workspace.patch_g.size()), scale_count_max);
    AllClassesCharts charts;
    out << std::endl << "Show all patches!" << std::endl;
    // The groups' records are written at once, with one sync.
    TextFile data(run.output, data_path, WriteMode::append);
    int offset = 0;
    for (int i = 0; i < groups; ++i) {
        const int items = lay_out_group_all(workspace.patch_g[i], i, offset,
                                            charts, tiles, data, out);
        // Each group starts where the band of the one before ends, so the offset has to be
        // advanced before the next layout.
        offset += band_height(items, usage_chart_row_lengths[i], scale_sides[i]);
    }
    return charts;
}

// Copies the tiles into shared ownership, because queued charts may still read them after this
// call has returned.
UsageTotals usage_statistics(TilingWorkspace& workspace, RunRecord& run, UsageChart chart_kind,
                             const std::vector<SourceTile>& tiles,
                             const std::vector<BoundaryEdge>& edges, const std::string& data_path,
                             double total_error)
{
    return usage_statistics(workspace, run, chart_kind, std::make_shared<const std::vector<SourceTile>>(tiles),
                            edges, data_path, total_error);
}

UsageTotals usage_statistics(TilingWorkspace& workspace, RunRecord& run, UsageChart chart_kind,
                             const SharedTiles& shared_tiles, const std::vector<BoundaryEdge>& edges,
                             const std::string& data_path, double total_error)
{
    UsageTotals totals;
    const std::vector<SourceTile>& tiles = *shared_tiles;
    std::ostream& out = *run.console;
    RunOutput& output = run.output;
    const int groups = std::min(static_cast<int>(workspace.patch_g.size()), scale_count_max);
    // The charts are laid out first (with everything printed on the way)
    // and then drawn band by band while they are encoded, from copies on
    // the pool while the run goes on. Their format walks every tile's
    // sides, so it is found only for a chart that is written.
    std::optional<PngFormat> found_format;
    const auto format = [&]() -> const PngFormat& {
        if (!found_format)
            found_format = tile_drawing_format(tiles, edges);
        return *found_format;
    };
    // The format is worked out while the closure is built, on the calling thread. The job itself
    // thus never touches found_format or the reference to `edges`, which end with this function.
    const auto write_chart = [&](const std::string& name, std::function<void(cv::Mat&, int)> draw) {
        const std::string path = run.result_folder + name;
        if (!output.wanted(path))
            return;
        write_in_background(output, path, [&output, path, draw = std::move(draw), format = format()] {
            write_drawing_in_bands(output, path, usage_chart_width, usage_chart_height, draw, format);
        });
    };
    const auto items_chart = [&](const std::string& name, std::vector<UsageItem> items) {
        const std::string path = run.result_folder + name;
        // queue_items_chart makes the same test, but its arguments are evaluated first, so without
        // this one the format would be computed for a chart nobody wants.
        if (!output.wanted(path))
            return;
        queue_items_chart(output, path, usage_chart_width, usage_chart_height, std::move(items),
                          shared_tiles, format());
    };

    if (chart_kind == UsageChart::all_classes) {
        const AllClassesCharts charts = lay_out_all_classes(workspace, run, tiles, data_path);
        items_chart("all_patch.png", charts.chart);
        // The edges are copied beside the outlines for the job. The outlines still point to the
        // groups in the workspace.
        auto outlines = std::make_shared<const std::pair<std::vector<OutlineItem>, std::vector<BoundaryEdge>>>(
            charts.outlines, edges);
        write_chart("all_edges.png", [outlines](cv::Mat& band, int first_row) {
            paint_outline_items_in_band(outlines->first, band, first_row, outlines->second);
        });
        // The totals stay zero for this chart kind, as nothing is counted for it.
        return totals;
    }

    const bool used_classes = chart_kind == UsageChart::used_classes;
    std::vector<UsageItem> chart;
    std::vector<int> drawn_counts;
    // What the groups add to the summary and the data file is written once
    // for each file, with one sync, after the last group; the data file on
    // the pool, as nothing in the run reads it again.
    TextFile summary(output, used_classes ? run.result_num_path : std::string(), WriteMode::append);
    std::ostringstream data;
    int offset = 0;
    for (int i = 0; i < groups; ++i) {
        PatchGroup& group = workspace.patch_g[i];
        const GroupDrawing drawing =
            lay_out_group_used(group, chart_kind, 0, offset, tiles, summary, out);
        // Done here because the chart is painted in bands later, without reporting.
        report_tiles_without_ink(drawing.items, tiles, out);
        chart.insert(chart.end(), drawing.items.begin(), drawing.items.end());
        // Row length and side are taken by the group's position, while the layout took them from
        // its tiles_per_side. The groups must stand in scale order for the two to match.
        offset += band_height(drawing.classes_drawn, usage_chart_row_lengths[i], scale_sides[i]);
        drawn_counts.push_back(drawing.classes_drawn);
        if (used_classes) {
            list_records(data, i + 1, drawing.records);
            out << i + 1 << " scale patches usage: " << group.used_number << "/"
                << group.patch.size() << std::endl
                << std::endl;
            totals.classes_used += drawing.classes_drawn;
        }
    }

    // The density chart ends here: it adds nothing to the summary or the data file and returns
    // zero totals.
    if (!used_classes) {
        items_chart("used_patch_density_order.png", chart);
        return totals;
    }
    items_chart("used_patch.png", chart);
    // items_chart received its own copy of the list, so the local one can be emptied.
    chart.clear();
    if (!data_path.empty())
        write_text_in_background(output, data_path, data.str(), WriteMode::append);

    summary << "\n" << "Total usage: " << "\n";
    for (int i = 0; i < groups; ++i) {
        const int k = scale_sides[i];
        // These are the values the layout loop has just stored, so this has to come after it.
        const int used = workspace.patch_g[i].used_number;
        summary << drawn_counts[i] << "  " << k << "*" << k << "  " << used << "\n";
        totals.patches_used += used;
    }
    summary << "Totally use " << totals.classes_used << " rotate classes for "
            << totals.patches_used << " tiles!" << "\n";
    summary << "Total error: " << total_error << "\n";
    // The error per grid cell: a total of 1000 on a 50 x 40 grid gives 0.5. The cast makes the
    // product a double, so a large grid cannot overflow an int. At least one cell is expected.
    summary << "Average error:  "
            << total_error / (static_cast<double>(workspace.grid_cols) * workspace.grid_rows) << "\n";
    return totals;
}
