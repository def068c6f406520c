// Measured tile sets of families of n edges (centre 0.5), built once per n
// and test executable, for the tests of the stages that must not assume
// the three built-in edges.
#pragma once

#include "built_in_tiles.h"

#include <map>
#include <vector>

// Widths of the n-edge family the tests use; n = 3 is the built-in family.
inline std::vector<double> family_widths(int n)
{
    static const std::map<int, std::vector<double>> widths = {
        {1, {0.26}},
        {2, {0.1, 0.58}},
        {3, {0.1, 0.26, 0.58}},
        {4, {0.05, 0.1, 0.26, 0.58}},
        {5, {0.02, 0.05, 0.1, 0.26, 0.58}},
        {6, {0.02, 0.05, 0.1, 0.2, 0.3, 0.58}},
    };
    return widths.at(n);
}

// The edge set and tile set of family_widths(n), inks measured; the console
// text of the tile generation is kept.
inline const BuiltInTiles& family_tiles(int n)
{
    static std::map<int, BuiltInTiles> sets;
    const auto found = sets.find(n);
    if (found != sets.end())
        return found->second;
    BuiltInTiles s;
    std::ostringstream edge_lines;
    s.edges = build_edge_set({0.5}, family_widths(n), edge_lines);
    std::ostringstream console;
    s.tiles = generate_tile_set(s.edges, console);
    s.console = console.str();
    for (SourceTile& tile : s.tiles)
        tile.ink = measure_ink(tile, console);
    return sets.emplace(n, std::move(s)).first->second;
}
