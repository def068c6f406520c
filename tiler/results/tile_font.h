// A TrueType font program whose glyphs are tile ink outlines. mosaic.pdf
// clips to a text of these glyphs and fills the clip once: all ink of the
// page is then one area under the nonzero rule, anti-aliased only along
// its outer border, so tiles that touch show no seam at any zoom (filled
// one by one, each tile's edge pixels would be blended twice).
#pragma once

#include "tiles/source_tile.h"

#include <string>
#include <vector>

// Font units to one tile: 100 to a grid pixel, so a point lies within
// 1/200 pixel of its place; shared tile sides fall on the same units.
constexpr int tile_font_units = 7500;

// The font program (an sfnt with the head, hhea, maxp, hmtx, loca, glyf and
// post tables) of glyphs 1 .. n, glyph g the outlines glyphs[g - 1] in cell
// coordinates (mosaic_tiles.h: 0 to 75, y down); glyph 0 is the empty
// .notdef. The em square is the tile square, y up: the glyph's baseline is
// the tile's bottom side, its origin the bottom-left corner, and every
// glyph advances by one em. Outlines turn clockwise in font units, as
// TrueType's filled contours do.
std::string tile_font(const std::vector<std::vector<Polygon>>& glyphs);
