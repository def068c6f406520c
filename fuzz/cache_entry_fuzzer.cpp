// Arbitrary bytes as the payload of a patch-set cache entry: the first byte
// picks the run's scales (its low seven bits modulo 5) and output set (its
// high bit: essential), the rest is the record,
// decoded for the key it starts with and checked against the built-in tile
// set. Beyond not crashing: patch sets that pass the check must be safe to
// use, every id inside what it indexes and every file name a plain name
// inside the result folder.
#include "driver/patch_set_check.h"
#include "driver/patch_set_record.h"
#include "setup/run_parameters.h"
#include "tiles/boundary_edge.h"
#include "tiles/source_tile.h"
#include "tiles/tile_render.h"

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>

namespace {

// The built-in tile set's bounds, as a run computes them.
PatchSetBounds built_in_bounds()
{
    std::ostringstream silent;
    const std::vector<BoundaryEdge> edges = build_edge_set(silent);
    std::vector<SourceTile> tiles = generate_tile_set(edges, silent);
    PatchSetBounds bounds;
    bounds.edge_count = static_cast<int>(edges.size());
    for (SourceTile& tile : tiles)
        bounds.tile_ink.push_back(measure_ink(tile, silent));
    return bounds;
}

// The text a record starts with (its key): a zigzag length, then the bytes.
std::string leading_text(const std::string& bytes)
{
    std::uint64_t u = 0;
    std::size_t at = 0;
    for (int shift = 0; at < bytes.size() && shift < 64; shift += 7) {
        const auto byte = static_cast<unsigned char>(bytes[at++]);
        u |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0)
            break;
    }
    const std::uint64_t length = std::min<std::uint64_t>(u >> 1, bytes.size());
    return bytes.substr(at, static_cast<std::size_t>(length));
}

bool in(int value, std::size_t size)
{
    return value >= 0 && static_cast<std::size_t>(value) < size;
}

// What the later stages rely on, checked apart from check_patch_sets.
bool safe_to_use(const SharedPatchSets& sets, const PatchSetBounds& bounds)
{
    if (static_cast<int>(sets.groups.size()) != bounds.scale_count)
        return false;
    for (std::size_t L = 0; L < sets.groups.size(); ++L) {
        const PatchGroup& g = sets.groups[L];
        if (g.tiles_per_side != scale_sides[L])
            return false;
        for (const auto& list : {g.patch, g.patch1})
            for (const Patch& p : list) {
                if (p.rows != g.tiles_per_side || p.cols != g.tiles_per_side ||
                    !(p.density == -1.0 || (p.density >= 0 && p.density <= 1)))
                    return false;
                for (int s : p.side)
                    if (!in(s, g.sq.size()) || g.sq[s].size() != static_cast<std::size_t>(p.rows))
                        return false;
                for (int r = 0; r < p.rows; ++r)
                    for (int c = 0; c < p.cols; ++c)
                        if (!in(p.tile[r][c], bounds.tile_ink.size()))
                            return false;
            }
        for (std::size_t i = 0; i < g.patch.size(); ++i)
            if (g.patch[i].index != static_cast<int>(i))
                return false;
    }
    for (const auto& [name, bytes] : sets.files)
        if (name.empty() || name.find('/') != std::string::npos || name[0] == '.' ||
            name.find('\0') != std::string::npos)
            return false;
    for (const char c : sets.console)
        if (c != '\n' && (static_cast<unsigned char>(c) < 0x20 || c == 0x7f))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const PatchSetBounds built_in = built_in_bounds();
    PatchSetBounds bounds = built_in;
    bounds.scale_count = (data[0] & 0x7f) % (scale_count_max + 1);
    bounds.outputs = (data[0] & 0x80) != 0 ? OutputSet::essential : OutputSet::all;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const DecodedPatchSets decoded = decode_patch_sets(bytes, leading_text(bytes));
    if (decoded.sets.has_value() == !decoded.problem.empty())
        __builtin_trap();
    if (!decoded.sets)
        return 0;
    const std::string problem = check_patch_sets(*decoded.sets, bounds);
    if (problem.empty() && !safe_to_use(*decoded.sets, bounds))
        __builtin_trap();
    return 0;
}
