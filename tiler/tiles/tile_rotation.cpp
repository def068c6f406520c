#include "tiles/tile_rotation.h"

#include <string>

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

    std::vector<std::string> texts;
    texts.reserve(tiles.size());
    for (const SourceTile& tile : tiles)
        texts.push_back(side_text(tile.sides[side_left].edge_id, tile.sides[side_top].edge_id,
                                  tile.sides[side_right].edge_id,
                                  tile.sides[side_bottom].edge_id));

    for (size_t f = 0; f < tiles.size(); ++f) {
        const SourceTile& from = tiles[f];
        const auto turned_kind = maps.kinds.find(from.kind);
        if (turned_kind == maps.kinds.end())
            continue;
        const std::string turned =
            side_text(from.sides[side_top].edge_id, from.sides[side_right].edge_id,
                      from.sides[side_bottom].edge_id, from.sides[side_left].edge_id);
        // Every candidate is tried; a later match replaces an earlier one.
        for (size_t i = 0; i < tiles.size(); ++i)
            if (tiles[i].kind == turned_kind->second && texts[i] == turned)
                maps.tiles[static_cast<int>(f)] = static_cast<int>(i);
    }
    return maps;
}
