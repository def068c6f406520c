#include "patches/compute_patch_sets.h"

#include "io/background_images.h"
#include "io/progress.h"
#include "patches/candidate_images.h"
#include "patches/density_presets.h"
#include "patches/fill_patch.h"
#include "patches/first_scale.h"
#include "patches/min_cost_assignment.h"
#include "setup/run_parameters.h"
#include "tiles/tile_facts.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <utility>

// Names kept as the log prints them: "Tms" is the log's word for the patch
// sets ("Compute Tms set!"); patch_g is the workspace's patch groups, one per
// scale (patch_g[s - 1] holds the s-th scale's m*m patches, m =
// scale_sides[s - 1]); a group's sq lists every side sequence of m edge ids
// by sequence id and choose_sq the sequences its patches' sides may take;
// sort_density is the workspace's list of density presets, refilled for
// each scale. The group numbers in the log's labels count from 1
// (patch_g[3] is the 4*4 group), but for the 2*2 step's patch_g[1].choose_sq.
namespace {

const char* const dash_line = "-----------------------------------------";

// A ladder is a run of presets first..last of sort_density, and each preset
// has slots: columns of the assignment that the group's side combinations
// (its rows) compete for, so that slot_counts[i - first] of them get a
// patch of preset i. Both ladders have 24 slots, one per combination of
// the built-in settings' groups. Of the eight uniform presets (densities
// 0.22 to 0.85 at 2*2 and 4*4) the middle three (0.49, 0.58, 0.67) take
// four combinations each, the densest two three and the least dense three
// two; the eight gradient presets of the 4*4 scale take three each. Columns
// past the slots cost nothing and count as the ladder's first preset.
const std::vector<int> uniform_ladder_slots = {2, 2, 2, 4, 4, 4, 3, 3};
const std::vector<int> gradient_ladder_slots = {3, 3, 3, 3, 3, 3, 3, 3};

// Candidates of one ladder: per combination the best-oriented fill of every
// preset of the ladder and its cost, plus the slot table for the assignment.
struct Ladder {
    std::vector<std::vector<Patch>> candidates; // candidates[combination][preset - first]
    std::vector<std::vector<double>> costs;     // costs[combination][preset - first]
    std::vector<std::vector<double>> cost;      // n x n assignment matrix, slot columns
    std::map<int, int> slot_level;              // slot column -> preset index
};

// For every combination and every preset first..last: the best of the four
// orientations (earlier angle on equal error), its cost, and the cost of the
// slots of that preset. `factor` weighs the error by the distance between
// the combination's own level (e / 3) and the preset.
Ladder fill_ladder(const PatchGroup& g, const TileFacts& facts, const std::vector<Patch>& base,
                   const std::vector<DensityPreset>& presets, int first, int last,
                   const std::vector<int>& slot_counts, bool factor,
                   const CandidateDrawing& input, const std::string& prefix, RandomSequence& random,
                   std::ostream& out)
{
    const int n = static_cast<int>(base.size());
    Ladder ladder;
    ladder.candidates.resize(n);
    ladder.costs.resize(n);
    ladder.cost.assign(n, std::vector<double>(n, 0.0));
    last = std::min(last, static_cast<int>(presets.size()) - 1);

    // Combinations with equal names overwrite each other's images; only the
    // last of each name is drawn, which leaves the same files.
    std::vector<std::string> names(n);
    std::map<std::string, int> last_with_name;
    for (int e = 0; e < n; ++e) {
        names[e] = candidate_image_name(prefix, base[e]);
        last_with_name[names[e]] = e;
    }

    // Every fill of a preset shares what the search derives from the
    // preset's targets alone.
    std::vector<PatchFillTables> tables;
    for (int i = first; i <= last; ++i)
        tables.emplace_back(facts, presets[i].values, g.tiles_per_side);

    const int angles[4] = {0, 90, 180, 270};
    for (int e = 0; e < n; ++e) {
        int next_slot = 0;  // first slot column of preset i
        for (int i = first; i <= last; ++i) {
            if (factor)
                out << "patch: " << e << "  " << i << '\n';
            Patch kept;
            double best = 1000;
            for (int angle : angles) {
                Patch cand = turn_sides(base[e], angle);
                const double err = fill_patch(g, cand, tables[i - first], random, out);
                if (err < best) {
                    best = err;
                    kept = cand;
                }
            }
            double cost = best;
            if (factor) {
                const double distance = std::abs(e / 3 - i) / 7.0;
                cost = best * (1 + distance * distance);
            }
            ladder.candidates[e].push_back(kept);
            ladder.costs[e].push_back(cost);
            const int slots = slot_counts[i - first];
            for (int j = 0; j < slots; ++j) {
                if (next_slot + j < n) {
                    ladder.cost[e][next_slot + j] = cost;
                    ladder.slot_level[next_slot + j] = i;
                }
            }
            next_slot += slots;
        }
        if (last_with_name[names[e]] == e)
            draw_candidates(g, ladder.candidates[e], ladder.costs[e], input, names[e]);
    }
    return ladder;
}

// The assignment of slots to combinations, with its log lines; returns for
// every combination (row) its slot column, -1 if it got none.
std::vector<int> assign_slots(const std::vector<std::vector<double>>& cost, std::ostream& out)
{
    const int n = static_cast<int>(cost.size());
    const std::vector<int> row_of_column = min_cost_assignment(cost, out);
    std::vector<int> column_of_row(n, -1);
    for (size_t col = 0; col < row_of_column.size(); ++col) {
        out << col + 1 << "  " << row_of_column[col] + 1 << '\n';
        if (row_of_column[col] >= 0 && row_of_column[col] < n)
            column_of_row[row_of_column[col]] = static_cast<int>(col);
    }
    return column_of_row;
}

// The preset index of a slot; a column without a level (beyond the slots of
// the ladder) counts as the ladder's first preset.
int level_of(const Ladder& ladder, int slot, int first)
{
    const auto found = ladder.slot_level.find(slot);
    return found == ladder.slot_level.end() ? first : found->second;
}

void scale_patches(PatchGroup& g, const TileFacts& facts, const CandidateDrawing& input,
                   const std::vector<DensityPreset>& presets, RandomSequence& random,
                   std::ostream& out)
{
    const int m = g.tiles_per_side;
    out << "Specifically Generate " << m << "*" << m << " patches !" << '\n';
    out << "used_density.size(): " << presets.size() << '\n';
    out << "sort_density.size(): " << presets.size() << '\n';

    const int n = static_cast<int>(g.patch.size());
    const std::vector<Patch> base = g.patch;
    std::vector<Patch> final_patches;

    if (m == 2)
        out << m << "  " << 1 << "  " << 0 << "  " << 0 << '\n';
    else
        out << m << "  " << 0.1 << "  " << 0 << "  " << 0.9 << '\n';

    const Ladder first = fill_ladder(g, facts, base, presets, 0, 7, uniform_ladder_slots, true,
                                     input, "patch_front", random, out);
    out << "all_patches: " << n << '\n';
    std::vector<int> slot = assign_slots(first.cost, out);
    for (int e = 0; e < n; ++e) {
        out << "all i: " << first.candidates[e].size() << " bound_den i: " << slot[e] << '\n';
        const int level = level_of(first, slot[e], 0);
        if (level >= static_cast<int>(first.candidates[e].size()))
            continue;
        Patch chosen = first.candidates[e][level];
        chosen.class_id = static_cast<int>(final_patches.size());
        final_patches.push_back(chosen);
    }
    out << "patch_final size: " << final_patches.size() << '\n';

    if (presets.size() == 16) {
        g.patch = base;
        const Ladder second = fill_ladder(g, facts, base, presets, 8, 15, gradient_ladder_slots,
                                          false, input, "patch", random, out);
        out << "all_patches: " << n << '\n';
        slot = assign_slots(second.cost, out);
        for (int e = 0; e < n; ++e) {
            const int level = level_of(second, slot[e], 8) - 8;
            if (level < 0 || level >= static_cast<int>(second.candidates[e].size()))
                continue;
            Patch chosen = second.candidates[e][level];
            chosen.class_id = static_cast<int>(final_patches.size());
            final_patches.push_back(chosen);
        }
        out << "patch_final size: " << final_patches.size() << '\n';
    } else {
        out << "sort_density size < 16!" << '\n';
    }

    g.patch = final_patches;
    g.total_classes_num = static_cast<int>(final_patches.size());
    out << "total num: " << g.total_classes_num << '\n';
}

// Colour map of the 4*4 and 8*8 steps: colour number (0 .. edge_count - 1)
// -> chosen 1*1 edge id, the colours spread evenly over the chosen edges.
std::vector<int> colour_map(const TilingWorkspace& workspace, int edge_count)
{
    const std::vector<std::vector<int>>& chosen = workspace.patch_g[0].choose_sq;
    std::vector<int> edge_of_colour(std::max(edge_count, 0), 0);
    if (chosen.empty())
        return edge_of_colour;
    const int count = static_cast<int>(chosen.size());
    const int colours_per_edge = std::max(edge_count / count, 1);
    for (int i = 0; i < edge_count; ++i)
        edge_of_colour[i] = chosen[std::min(i / colours_per_edge, count - 1)][0];
    return edge_of_colour;
}

// The `count` chosen sequences of the 4*4 and 8*8 steps: uniform in colour
// 0 for the first, colour edge_count - 1 for the last and colour i * a in
// between, a = edge_count / count but at least 1 (sequence ids 0, 40, 80
// for m = 4 and 0, 3280, 6560 for m = 8 with 3 edges), each colour mapped
// to its edge through edge_of_colour; with six edges colour 1 would map to
// the first chosen edge again, colour 2 is the second.
void choose_uniform_sequences(PatchGroup& g, const std::vector<int>& edge_of_colour, int count,
                              int edge_count)
{
    const int m = g.tiles_per_side;
    for (int i = 0; i < count; ++i) {
        int colour = i == 0 ? 0 : (i == count - 1 ? edge_count - 1 : i * std::max(edge_count / count, 1));
        colour = std::clamp(colour, 0, std::max(edge_count - 1, 0));
        const int edge =
            colour < static_cast<int>(edge_of_colour.size()) ? edge_of_colour[colour] : 0;
        g.choose_sq.push_back(std::vector<int>(m, edge));
    }
}

std::vector<int> sequence_ids(const PatchGroup& g)
{
    std::vector<int> ids;
    for (const auto& sequence : g.choose_sq) {
        const auto found = g.sq_index.find(sequence);
        if (found != g.sq_index.end())
            ids.push_back(found->second);
    }
    return ids;
}

void print_preset_sizes(const TilingWorkspace& workspace, const RunRecord& run)
{
    std::ostream& out = *run.console;
    out << "sort_density.size(): " << workspace.sort_density.size() << '\n';
    out << "density_situ.size(): " << workspace.density_situ.size() << '\n';
}

void second_scale_step(TilingWorkspace& workspace, RunRecord& run, const TileFacts& facts,
                       const CandidateDrawing& input, int edge_count, RandomSequence& random)
{
    std::ostream& out = *run.console;
    PatchGroup& g = workspace.patch_g[1];
    g.tiles_per_side = scale_sides[1];
    enumerate_sequences(g, edge_count);

    if (workspace.patch_g.size() > 2) {
        // Every window of two along the chosen 4*4 sequences.
        for (const auto& q : workspace.patch_g[2].choose_sq)
            for (size_t p = 0; p + 1 < q.size(); ++p)
                g.choose_sq.push_back({q[p], q[p + 1]});
    } else {
        // Without a 4*4 group: the uniform pairs of the chosen 1*1 edges, as
        // the windows of uniform 4*4 sequences would give.
        for (const auto& q : workspace.patch_g[0].choose_sq)
            if (!q.empty())
                g.choose_sq.push_back({q[0], q[0]});
    }
    out << "Compute edges color sequence of 2nd scale patches...... " << '\n';

    std::vector<int> ids = sequence_ids(g);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    g.choose_sq.clear();
    for (int id : ids)
        g.choose_sq.push_back(g.sq[id]);
    g.side_choices_lr = static_cast<int>(ids.size());
    g.side_choices_tb = g.side_choices_lr;
    out << "patch_g[1].choose_sq.size: " << ids.size() << '\n';

    base_combinations(g, ids, out);
    out << "Patches number: " << g.patch.size() << '\n';
    set_density_presets(workspace, run, 2);
    scale_patches(g, facts, input, workspace.sort_density, random, out);
    out << "patch_g[2].patch: " << g.patch.size() << '\n';
    sort_by_density(g.patch);
    out << "Compute 2nd Tms over! " << '\n';
}

// What the 4*4 and 8*8 steps print and do differently; the steps are
// otherwise the same. The texts are the log's as it has always printed
// them: the 8*8 step ends with the 4*4 step's last two lines.
struct UniformStep {
    int group;                  // index in patch_g: 2 for 4*4, 3 for 8*8
    bool print_sequence_count;  // "patch_g[4].sq.size(): " after the enumeration
    const char* chosen_label;   // label of the chosen sequence count
    bool chosen_on_one_line;    // all chosen ids on one line, each followed by two spaces
    const char* sequences_done; // line after the chosen sequences
    bool list_ids;              // one "A: " line per chosen sequence id
    const char* generate_line;  // line before the presets
    const char* patches_label;  // label of the final patch count
    bool sort_result;           // sort the group's patches by density at the end
    const char* done_line;      // last line of the step
};

const UniformStep third_step = {
    2, false, "patch_g[3].choose_sq: ", false,
    "Compute edges color sequence of 3rd scale patches...... ", false,
    "Generate 3rd scale patches based on preset uniform density distributions...",
    "patch_g[3].patch: ", false, "Compute 3rd Tms over! "};
const UniformStep fourth_step = {
    3, true, "patch_g[4].choose_sq: ", true,
    "Compute edges color sequence of 4th scale patches! ", true,
    "Generate 4th scale patches based on preset uniform density distributions!",
    "patch_g[3].patch: ", true, "Compute 3rd Tms over! "};

void print_chosen_sequences(const PatchGroup& g, bool one_line, std::ostream& out)
{
    if (one_line) {
        for (const auto& sequence : g.choose_sq)
            for (int value : sequence)
                out << value << "  ";
        out << '\n';
        return;
    }
    for (const auto& sequence : g.choose_sq) {
        for (size_t j = 0; j < sequence.size(); ++j)
            out << (j > 0 ? "  " : "") << sequence[j];
        out << '\n';
    }
}

// The 4*4 and 8*8 steps: uniform side sequences, their combinations and the
// patches of the scale's presets (type group + 1). The 8*8 scale makes its
// combinations like the smaller scales, so that it gets real patches.
void uniform_scale_step(TilingWorkspace& workspace, RunRecord& run, const TileFacts& facts,
                        const CandidateDrawing& input, int edge_count, const UniformStep& step,
                        RandomSequence& random)
{
    std::ostream& out = *run.console;
    PatchGroup& g = workspace.patch_g[step.group];
    const int count = chosen_sequence_counts[step.group];
    g.side_choices_lr = count;
    g.side_choices_tb = count;
    g.tiles_per_side = scale_sides[step.group];
    enumerate_sequences(g, edge_count);
    if (step.print_sequence_count)
        out << "patch_g[4].sq.size(): " << g.sq.size() << '\n';
    choose_uniform_sequences(g, colour_map(workspace, edge_count), count, edge_count);

    out << step.chosen_label << g.choose_sq.size() << '\n';
    print_chosen_sequences(g, step.chosen_on_one_line, out);
    out << step.sequences_done << '\n';
    const std::vector<int> ids = sequence_ids(g);
    if (step.list_ids)
        for (int id : ids)
            out << "A: " << id << '\n';

    base_combinations(g, ids, out);
    out << "Patches number: " << g.patch.size() << '\n';
    out << step.generate_line << '\n';
    set_density_presets(workspace, run, step.group + 1);
    print_preset_sizes(workspace, run);
    scale_patches(g, facts, input, workspace.sort_density, random, out);
    out << step.patches_label << g.patch.size() << '\n';
    if (step.sort_result)
        sort_by_density(g.patch);
    out << step.done_line << '\n';
}

} // namespace

void compute_patch_sets(TilingWorkspace& workspace, RunRecord& run, std::vector<SourceTile> tiles,
                        std::vector<BoundaryEdge> edges, const std::map<int, int>& quarter_turns,
                        RandomSequence& random)
{
    std::ostream& out = *run.console;
    out << '\n' << dash_line << '\n' << "            Compute Tms set!" << '\n'
              << dash_line << '\n';

    // The searches read edge ids and densities from flat arrays built once.
    const TileFacts facts = tile_facts(tiles);
    // The tiles and edges move to what the candidate images are drawn from,
    // shared with their jobs, which go on after the search has ended.
    const CandidateDrawing input = candidate_drawing(std::move(tiles), std::move(edges),
                                                     run.result_folder, run.output, out);
    const std::vector<BoundaryEdge>& edge_set = input.sources->edges;
    const int edge_count = static_cast<int>(edge_set.size());
    const int groups = static_cast<int>(workspace.patch_g.size());

    std::vector<int> order = {1};
    for (int s = workspace.scale_count; s >= 2; --s)
        order.push_back(s);
    // One progress step per scale.
    const int steps = static_cast<int>(order.size());
    for (std::size_t step = 0; step < order.size(); ++step) {
        const int s = order[step];
        progress_step(run.progress, static_cast<int>(step), steps);
        if (s < 1 || s > groups || s > scale_count_max)
            continue;
        out << '\n' << "---------Compute " << s << " scale Tms set!----------" << '\n' << '\n';
        PatchGroup& g = workspace.patch_g[s - 1];
        if (s == 1)
            first_scale_step(workspace, run, facts, edge_set);
        else if (s == 2)
            second_scale_step(workspace, run, facts, input, edge_count, random);
        else
            uniform_scale_step(workspace, run, facts, input, edge_count,
                               s == 3 ? third_step : fourth_step, random);
        out << g.patch.size() << '\n';
        complete_group(g, quarter_turns);
    }
    // No more candidate images: their canvases go once they are drawn.
    give_up_canvases_when_drawn();
    out.flush();
}
