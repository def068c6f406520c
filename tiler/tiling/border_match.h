// Side matching of many patches against one block, as patch_sides_match()
// decides it, with the patches' border edges read once per pass and the
// block's neighbour edges once per block.
#pragma once

#include "tiles/tile_facts.h"
#include "workspace/patch.h"
#include "workspace/tiling_workspace.h"

#include <vector>

// The edges of every patch along its border, side x side tiles each: per
// patch the top row's top edges, the bottom row's bottom edges, the left
// column's left edges and the right column's right edges, and whether all
// those tiles are in the tile set (a patch with one outside matches
// nothing).
class PatchBorders {
public:
    PatchBorders(const TileFacts& facts, int side) : facts_(facts), side_(side) {}

    void add(const Patch& patch);
    const int* edges(int p) const
    {
        return edges_.data() + static_cast<std::size_t>(p) * 4 * side_;
    }
    bool valid(int p) const { return valid_[p] != 0; }

private:
    const TileFacts& facts_;
    int side_;
    std::vector<int> edges_; // [patch][top, bottom, left, right][0 .. side - 1]
    std::vector<char> valid_;
};

// The edges the covered neighbours of one block require, as positions in a
// patch's border edges (PatchBorders' order) and the edge id there. Cells
// outside the grid, free or blank, or holding a tile outside the set, and
// neighbour edges of -1 require nothing.
struct BlockNeeds {
    int count = 0;
    int position[4 * patch_capacity];
    int edge[4 * patch_capacity];
};

BlockNeeds block_needs(const TilingWorkspace& workspace, const CellGrid<int>& state,
                       const CellGrid<int>& tiles, const TileFacts& facts, int row, int col,
                       int side);

// patch_sides_match() of patch p against the block of `needs`.
inline bool borders_match(const PatchBorders& borders, int p, const BlockNeeds& needs)
{
    if (!borders.valid(p))
        return false;
    const int* own = borders.edges(p);
    for (int k = 0; k < needs.count; ++k)
        if (own[needs.position[k]] != needs.edge[k])
            return false;
    return true;
}
