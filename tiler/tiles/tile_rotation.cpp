#include "tiles/tile_rotation.h"

#include <string>
#include <utility>

namespace {

// kind_after_turn[k]: the kind of a kind-k tile turned a quarter turn
// counter-clockwise (top side to the left).
constexpr int kind_after_turn[pattern_kinds] = {0, 5, 8, 7, 6, 4, 1, 3, 2};

// One byte per side, '0' + id modulo 256; exact for ids below 256.
char id_byte(int id)
{
    return static_cast<char>(static_cast<unsigned char>('0' + id));
}

std::string side_text(int left, int top, int right, int bottom)
{
    return {id_byte(left), id_byte(top), id_byte(right), id_byte(bottom)};
}

} // namespace

RotationMaps rotation_maps(const std::vector<SourceTile>& tiles)
{
    RotationMaps maps;
    for (int k = 0; k < pattern_kinds; ++k)
        maps.kinds[k] = kind_after_turn[k];

    // The last tile of every kind and side text: of several matches the
    // later one wins. A lookup instead of a scan of the set per tile, which
    // took 0.45 s for the 11664 tiles of six edges.
    std::map<std::pair<int, std::string>, int> last_of;
    for (size_t i = 0; i < tiles.size(); ++i) {
        const SourceTile& tile = tiles[i];
        last_of[{tile.kind, side_text(tile.sides[side_left].edge_id, tile.sides[side_top].edge_id,
                                      tile.sides[side_right].edge_id, tile.sides[side_bottom].edge_id)}] =
            static_cast<int>(i);
    }

    for (size_t f = 0; f < tiles.size(); ++f) {
        const SourceTile& from = tiles[f];
        const auto turned_kind = maps.kinds.find(from.kind);
        if (turned_kind == maps.kinds.end())
            continue;
        const std::string turned =
            side_text(from.sides[side_top].edge_id, from.sides[side_right].edge_id,
                      from.sides[side_bottom].edge_id, from.sides[side_left].edge_id);
        const auto match = last_of.find({turned_kind->second, turned});
        if (match != last_of.end())
            maps.tiles[static_cast<int>(f)] = match->second;
    }
    return maps;
}
