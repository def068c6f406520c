// The built-in edge set and its measured source tile set, built once per
// test executable; the console text of the tile generation is kept.
#pragma once

#include "tiles/boundary_edge.h"
#include "tiles/source_tile.h"
#include "tiles/tile_render.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

struct BuiltInTiles {
    std::vector<BoundaryEdge> edges; // the three built-in edges
    std::vector<SourceTile> tiles;   // 729 tiles, ink measured
    std::string console;             // output of generate_tile_set
};

inline const BuiltInTiles& built_in_tiles()
{
    static const BuiltInTiles set = [] {
        BuiltInTiles s;
        std::ostringstream edge_lines;
        s.edges = build_edge_set(edge_lines);
        std::ostringstream console;
        s.tiles = generate_tile_set(s.edges, console);
        s.console = console.str();
        for (SourceTile& tile : s.tiles)
            tile.ink = measure_ink(tile, console);
        return s;
    }();
    return set;
}

inline void expect_point(cv::Point2f expected, cv::Point2f actual, const std::string& caption,
                         float tolerance = 1e-4f)
{
    EXPECT_NEAR(expected.x, actual.x, tolerance) << " in case " << caption;
    EXPECT_NEAR(expected.y, actual.y, tolerance) << " in case " << caption;
}
