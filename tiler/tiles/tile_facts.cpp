/*
 * Copies each tile's four edge ids and its ink into parallel arrays in input order, so one index
 * names the same tile in all three; density is ink over tile_area.
 */
#include "tiles/tile_facts.h"

#include "setup/run_parameters.h"

TileFacts tile_facts(const std::vector<SourceTile>& tiles)
{
    TileFacts facts;
    facts.edges.reserve(tiles.size());
    facts.ink.reserve(tiles.size());
    facts.density.reserve(tiles.size());
    for (const SourceTile& tile : tiles) {
        facts.edges.push_back({tile.sides[side_left].edge_id, tile.sides[side_top].edge_id,
                               tile.sides[side_right].edge_id, tile.sides[side_bottom].edge_id});
        facts.ink.push_back(tile.ink);
        facts.density.push_back(tile.ink / tile_area);
    }
    return facts;
}
