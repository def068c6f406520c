/*
 * Puts patch borders and a block's surroundings into one position numbering, so that matching only
 * compares ids at the positions listed. Patches are numbered by the order of the add() calls, and
 * block_needs() reads the grid as it stands at the call. Both must be given the same side length.
 */
#include "tiling/border_match.h"

#include "workspace/block_matching.h"

void PatchBorders::add(const Patch& patch)
{
    const int n = side_ - 1;
    const int tile_count = static_cast<int>(facts_.edges.size());
    bool valid = true;
    const auto own = [&](int a, int b, int which) {
        const int h = patch.tile[a][b];
        // A tile outside the set still adds a -1, so that each patch fills 4 * side_ entries and
        // edges(p) finds the later ones.
        if (h < 0 || h >= tile_count) {
            valid = false;
            return -1;
        }
        return facts_.edges[h][which];
    };
    for (int b = 0; b <= n; ++b)
        edges_.push_back(own(0, b, side_top));
    for (int b = 0; b <= n; ++b)
        edges_.push_back(own(n, b, side_bottom));
    for (int a = 0; a <= n; ++a)
        edges_.push_back(own(a, 0, side_left));
    for (int a = 0; a <= n; ++a)
        edges_.push_back(own(a, n, side_right));
    valid_.push_back(valid ? 1 : 0);
}

BlockNeeds block_needs(const TilingWorkspace& workspace, const CellGrid<int>& state,
                       const CellGrid<int>& tiles, const TileFacts& facts, int row, int col,
                       int side)
{
    const int n = side - 1;
    const int top = row - n;
    const int left = col - n;
    BlockNeeds needs;
    const auto need = [&](int position, int y, int x, int which) {
        const int e = neighbour_edge(workspace, state, tiles, facts, y, x, which);
        if (e == -1) return;
        // At most 4 * side entries are packed here, so side must not exceed patch_capacity.
        needs.position[needs.count] = position;
        needs.edge[needs.count] = e;
        ++needs.count;
    };
    for (int b = 0; b <= n; ++b) {
        // The neighbour's edge facing the block counts: the bottom one of the cell above. With
        // side 4, b = 1 gives positions 1 and 5, and a = 1 below gives 9 and 13.
        need(b, top - 1, left + b, side_bottom);
        need(side + b, row + 1, left + b, side_top);
    }
    for (int a = 0; a <= n; ++a) {
        need(2 * side + a, top + a, left - 1, side_right);
        need(3 * side + a, top + a, col + 1, side_left);
    }
    return needs;
}
