// Hand-made tile facts for the searches: every combination of four edge ids
// over E edges and `kinds` pattern kinds, in the index order of the source
// tile set, with inks chosen by the caller.
#pragma once

#include "tiles/source_tile.h"
#include "tiles/tile_facts.h"

#include <functional>

inline TileFacts synthetic_facts(int E, int kinds,
                                 const std::function<int(int, int, int, int, int)>& ink)
{
    TileFacts facts;
    for (int l = 0; l < E; ++l)
        for (int t = 0; t < E; ++t)
            for (int r = 0; r < E; ++r)
                for (int b = 0; b < E; ++b)
                    for (int k = 0; k < kinds; ++k) {
                        facts.edges.push_back({l, t, r, b});
                        facts.ink.push_back(ink(l, t, r, b, k));
                        facts.density.push_back(facts.ink.back() / 5625.0);
                    }
    return facts;
}

// A spread of inks over the edges and kinds (densities about 0.09 to 0.76).
inline TileFacts spread_facts(int E = 3, int kinds = 3)
{
    return synthetic_facts(E, kinds, [](int l, int t, int r, int b, int k) {
        return 500 + 400 * (l + t + r + b) + 300 * k;
    });
}
