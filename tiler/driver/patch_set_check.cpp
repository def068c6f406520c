/*
 * Compares patch sets read from a cache entry with what this run's tiles, edges and scales allow,
 * and reports the first mismatch in words. The walk goes through the groups, the density tables,
 * the console text and the files. Inside a group the sequence table comes before the patches,
 * because side ids are judged by its size, and tile ids are judged before the ink sums that use
 * them as indexes. The check functions return an empty text for success, or a phrase that their
 * callers extend until it reads as one sentence.
 */
#include "patch_set_check.h"

#include "io/shown_name.h"
#include "setup/run_parameters.h"

#include <cmath>
#include <cstring>

namespace {

using std::to_string;

// A name from the entry as one console line shows it: at most 80 bytes,
// control characters escaped.
std::string shown(const std::string& name)
{
    // The cut comes before the escaping, so an escape is not split; the shown text can therefore
    // be longer than the 80 bytes taken from the name.
    return name.size() > 80 ? shown_name(name.substr(0, 80)) + "..." : shown_name(name);
}

// Both ends count: 0.0 and 1.0 pass. The -1 of a patch without a fill does not, so callers that
// allow it test for it themselves.
bool is_density(double value)
{
    return std::isfinite(value) && value >= 0.0 && value <= 1.0;
}

// The density a patch's tiles give, computed as the searches compute it.
double ink_density(const Patch& p, int m, const std::vector<int>& tile_ink)
{
    // Tile ids index tile_ink unchecked, so check_patch must have passed first. With m = 2 and
    // four tiles that are each half ink, the sum is 2 * tile_pixels^2 over 4 * tile_pixels^2,
    // which gives 0.5.
    long long ink = 0;
    for (int r = 0; r < m; ++r)
        for (int c = 0; c < m; ++c)
            ink += tile_ink[p.tile[r][c]];
    const double side_pixels = static_cast<double>(tile_pixels) * m;
    // The caller compares this result with ==, so types and order of operations matter: an
    // equivalent formula may round differently.
    return static_cast<double>(ink) / (side_pixels * side_pixels);
}

// The sequences of length m over E edges in enumeration order
// (enumerate_sequences), and their index as its inverse.
std::string check_sequences(const PatchGroup& g, int m, int E)
{
    // The bound in the loop keeps the product within 64 bits: at most 2^24 is multiplied by one
    // more int. With E = 3 and m = 2 the count is 9.
    long long count = 1;
    for (int k = 0; k < m && count <= (1 << 24); ++k)
        count *= E;
    if (static_cast<long long>(g.sq.size()) != count)
        return to_string(g.sq.size()) + " side sequences, enumeration makes " + to_string(count);
    for (std::size_t q = 0; q < g.sq.size(); ++q) {
        const std::vector<int>& sequence = g.sq[q];
        // A sequence of the wrong length stops the loop below before sequence[k] is read.
        bool enumerated = static_cast<int>(sequence.size()) == m;
        // Position q, written as a number of m digits in base E, is the sequence; the loop takes
        // the last digit first. With E = 3 and m = 2, q = 5 gives 5 % 3 = 2, then 1, so the
        // sequence is {1, 2}. With E = 0 and m at least 1 the table had to be empty, so the modulo
        // is not reached.
        long long rest = static_cast<long long>(q);
        for (int k = m - 1; k >= 0 && enumerated; --k) {
            enumerated = sequence[k] == rest % E;
            rest /= E;
        }
        if (!enumerated)
            return "side sequence " + to_string(q) + " out of enumeration order";
    }
    // The sequences are known to be distinct by now, so equal sizes and a hit for each of them
    // leave no room for extra index entries.
    if (g.sq_index.size() != g.sq.size())
        return to_string(g.sq_index.size()) + " indexed sequences for " + to_string(g.sq.size());
    for (std::size_t q = 0; q < g.sq.size(); ++q) {
        const auto found = g.sq_index.find(g.sq[q]);
        if (found == g.sq_index.end() || found->second != static_cast<int>(q))
            return "a sequence index that does not name sequence " + to_string(q);
    }
    return "";
}

// One record of `patch` (made) or `patch1` (fresh: only its sides set).
std::string check_patch(const Patch& p, int m, int sequences, int tiles, bool fresh)
{
    if (p.rows != m || p.cols != m)
        return to_string(p.rows) + " x " + to_string(p.cols) + " tiles";
    for (int r = 0; r < patch_capacity; ++r)
        for (int c = 0; c < patch_capacity; ++c) {
            const int tile = p.tile[r][c];
            // Cells beyond the m by m corner must be 0, and in a fresh patch those inside it as
            // well. With m = 2, a made patch has a tile id in column 1 and 0 in column 2.
            const bool inside = r < m && c < m && !fresh;
            if (inside ? tile < 0 || tile >= tiles : tile != 0)
                return "tile id " + to_string(tile) + " at " + to_string(r) + "," + to_string(c) +
                       (inside ? " (the run has " + to_string(tiles) + " tiles)" : "");
        }
    // Side ids are positions in the group's sequence table, which check_group has verified before
    // the patches.
    for (int s = 0; s < 4; ++s)
        if (p.side[s] < 0 || p.side[s] >= sequences)
            return "side id " + to_string(p.side[s]) + " (the group has " + to_string(sequences) +
                   " side sequences)";
    if (p.use_count != 0)
        return "a use count before any tiling";
    if (fresh) {
        if (p.density != -1.0 || p.class_id != -1 || p.index != 0)
            return "a density, class or index where none is set yet";
        return "";
    }
    if (p.density != -1.0 && !is_density(p.density))
        return "density " + to_string(p.density);
    return "";
}

std::string check_patches(const PatchGroup& g, int m, const PatchSetBounds& bounds)
{
    const int sequences = static_cast<int>(g.sq.size());
    const int tiles = static_cast<int>(bounds.tile_ink.size());
    for (std::size_t i = 0; i < g.patch1.size(); ++i) {
        const std::string problem = check_patch(g.patch1[i], m, sequences, tiles, true);
        if (!problem.empty())
            return "base combination " + to_string(i) + " has " + problem;
    }
    // complete_group leaves four turns of every class, sorted by class and
    // numbered by position.
    if (g.total_classes_num < 0 ||
        static_cast<long long>(g.patch.size()) != 4LL * g.total_classes_num)
        return to_string(g.patch.size()) + " patches for " + to_string(g.total_classes_num) +
               " classes of four turns";
    // Position decides both numbers: patch 6 must have index 6 and class id 6 / 4 = 1.
    for (std::size_t i = 0; i < g.patch.size(); ++i) {
        const Patch& p = g.patch[i];
        std::string problem = check_patch(p, m, sequences, tiles, false);
        const int place = static_cast<int>(i);
        if (problem.empty() && (p.index != place || p.class_id != place / 4))
            problem = "index " + to_string(p.index) + " and class id " + to_string(p.class_id);
        if (!problem.empty())
            return "patch " + to_string(i) + " has " + problem;
    }
    // The turns share the density of the class's first record, which its
    // tiles give (turned tiles may carry a few pixels more or less ink).
    for (std::size_t first = 0; first < g.patch.size(); first += 4) {
        // The number of patches is a multiple of four here, so first + 3 stays inside the vector.
        const double density = g.patch[first].density;
        bool made_by_tiles = density == -1.0;
        for (std::size_t k = first; k < first + 4; ++k) {
            // The bytes are compared, so 0.0 and -0.0 count as different: the turns must hold
            // copies of one value.
            if (std::memcmp(&g.patch[k].density, &density, sizeof density) != 0)
                return "class " + to_string(first / 4) + " with turns of other densities";
            // One matching turn is enough. The lookup in tile_ink relies on the loop above having
            // checked the tile ids of the whole group.
            made_by_tiles = made_by_tiles || ink_density(g.patch[k], m, bounds.tile_ink) == density;
        }
        if (!made_by_tiles)
            return "class " + to_string(first / 4) + " whose density " + to_string(density) +
                   " none of its tiles give";
    }
    return "";
}

std::string check_group(const PatchGroup& g, int m, const PatchSetBounds& bounds)
{
    if (g.tiles_per_side != m)
        return to_string(g.tiles_per_side) + " tiles a side";
    std::string problem = check_sequences(g, m, bounds.edge_count);
    if (!problem.empty())
        return problem;
    // choose_sq holds edge ids themselves, not positions in sq, so length and range are tested for
    // each entry.
    for (std::size_t i = 0; i < g.choose_sq.size(); ++i) {
        const std::vector<int>& chosen = g.choose_sq[i];
        bool fits = static_cast<int>(chosen.size()) == m;
        for (int edge : chosen)
            fits = fits && edge >= 0 && edge < bounds.edge_count;
        if (!fits)
            return "chosen sequence " + to_string(i) + " that is no sequence of the edges";
    }
    const int chosen = static_cast<int>(g.choose_sq.size());
    // Both counts refer to the same list, so each must equal its length.
    if (g.side_choices_lr != chosen || g.side_choices_tb != chosen)
        return "side choices " + to_string(g.side_choices_lr) + " and " +
               to_string(g.side_choices_tb) + " for " + to_string(chosen) + " chosen sequences";
    problem = check_patches(g, m, bounds);
    if (!problem.empty())
        return problem;
    if (g.used_number != 0 || !g.class_ids.empty() || !g.class_times.empty() ||
        !g.patch_times.empty())
        return "usage counts before any tiling";
    return "";
}

// The names the stage's images have: the preset ladders of scales 2 to 4
// and the candidates of every side combination (four characters from '0' to
// 'z', never '/' or '.'), of the tiles and of their edges.
bool stage_image_name(const std::string& name, int scale_count)
{
    const std::string fixed[][2] = {{"intial_set2.png", "intial_set2_c.png"},
                                    {"intial_set3.png", "intial_set3_c.png"},
                                    {"intial_set_4th.png", ""}};
    // Row s - 2 belongs to scale s: a scale_count of 3 admits the names of rows 0 and 1, and a
    // scale_count of 1 admits none.
    for (int s = 2; s <= scale_count && s <= 4; ++s)
        for (const std::string& own : fixed[s - 2])
            if (!own.empty() && name == own)
                return true;
    // Both prefixes can match one name. patch_front0000.png tried as patch leaves _front0000.png,
    // and what follows its first four characters is no valid ending, so the longer prefix decides.
    for (const std::string prefix : {"patch_front", "patch"}) {
        const int fewest_scales = prefix == "patch" ? 3 : 2;
        if (scale_count < fewest_scales || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string rest = name.substr(std::min(name.size(), prefix.size()));
        if (rest.size() < 4)
            continue;
        bool chars = true;
        // In ASCII '.' and '/' come just before '0', so this range leaves them out.
        // patch0123_edge.png splits into patch, 0123 and _edge.png.
        for (int k = 0; k < 4; ++k)
            chars = chars && rest[k] >= '0' && rest[k] <= 'z';
        const std::string end = rest.substr(4);
        if (chars && (end == ".png" || end == "_edge.png"))
            return true;
    }
    return false;
}

std::string check_files(const SharedPatchSets& sets, const PatchSetBounds& bounds)
{
    static const std::string png_signature("\x89PNG\r\n\x1a\n", 8);
    const RunOutput outputs(bounds.outputs);
    for (std::size_t i = 0; i < sets.files.size(); ++i) {
        const auto& [name, bytes] = sets.files[i];
        if (!stage_image_name(name, bounds.scale_count) || !outputs.wanted(name))
            return "the file name \"" + shown(name) + "\", which is not one of the images of the "
                   "patch-set stage";
        // Strictly ascending neighbours are enough to show that no name occurs twice anywhere in
        // the list.
        if (i > 0 && !(sets.files[i - 1].first < name))
            return "the file " + shown(name) + " out of order or twice";
        // A file shorter than the signature compares unequal, so an empty one is refused too.
        if (bytes.compare(0, png_signature.size(), png_signature) != 0)
            return "the file " + shown(name) + ", which is not a PNG image";
    }
    return "";
}

// The stage prints lines of plain ASCII: numbers, labels, dashes.
std::string check_console(const std::string& console)
{
    for (std::size_t at = 0; at < console.size(); ++at) {
        const auto byte = static_cast<unsigned char>(console[at]);
        // Newline is the one control character let through; a tab (0x09) or an escape (0x1b) is
        // refused.
        if (byte != '\n' && (byte < 0x20 || byte >= 0x7f))
            return "console text with byte " + shown(console.substr(at, 1)) + " at " +
                   to_string(at);
    }
    // Empty text is accepted, and testing for it first keeps back() off an empty string, where it
    // is undefined.
    if (!console.empty() && console.back() != '\n')
        return "console text whose last line is not ended";
    return "";
}

} // namespace

PatchSetBounds patch_set_bounds(const TilingWorkspace& workspace, OutputSet outputs,
                                const std::vector<SourceTile>& tiles,
                                const std::vector<BoundaryEdge>& edges)
{
    PatchSetBounds bounds;
    bounds.scale_count = static_cast<int>(workspace.patch_g.size());
    bounds.edge_count = static_cast<int>(edges.size());
    // A tile's id is its position, so the inks must be pushed in the order of tiles.
    for (const SourceTile& tile : tiles)
        bounds.tile_ink.push_back(tile.ink);
    bounds.outputs = outputs;
    return bounds;
}

std::string check_patch_sets(const SharedPatchSets& sets, const PatchSetBounds& bounds)
{
    // Tested first, because scale_count bounds the index into scale_sides below.
    if (bounds.scale_count < 0 || bounds.scale_count > scale_count_max)
        return "holds patch sets for " + to_string(bounds.scale_count) + " scales";
    if (static_cast<int>(sets.groups.size()) != bounds.scale_count)
        return "holds " + to_string(sets.groups.size()) + " patch groups, the run has " +
               to_string(bounds.scale_count);
    for (int L = 0; L < bounds.scale_count; ++L) {
        const int m = scale_sides[L];
        const std::string problem = check_group(sets.groups[L], m, bounds);
        if (!problem.empty())
            return "holds a bad group " + to_string(L) + " (" + to_string(m) + "*" +
                   to_string(m) + "): " + problem;
    }
    // The presets of the last step generation ran: the 2*2 scale's, or the
    // 1*1 scale's when it is the only one.
    const std::size_t cells = bounds.scale_count >= 2 ? 4 : 1;
    // cells is 1 without scales too, so presets of one value would pass the loop below if this
    // test were missing.
    if (bounds.scale_count == 0 && !sets.sort_density.empty())
        return "holds density presets without a scale";
    for (std::size_t i = 0; i < sets.sort_density.size(); ++i) {
        const DensityPreset& preset = sets.sort_density[i];
        bool fits = preset.values.size() == cells && preset.weight == 1;
        for (double v : preset.values)
            fits = fits && is_density(v);
        if (!fits)
            return "holds a bad density preset " + to_string(i);
    }
    // Unlike a patch, a cell here may not hold -1: is_density refuses it.
    for (const auto& row : sets.density_situ)
        for (double v : row)
            if (!is_density(v))
                return "holds a density " + to_string(v) + " in density_situ";
    std::string problem = check_console(sets.console);
    if (problem.empty())
        problem = check_files(sets, bounds);
    // The messages above bring their own "holds"; those of the last two checks get it here.
    // load_patch_sets prints the result right after the entry's path.
    return problem.empty() ? "" : "holds " + problem;
}
