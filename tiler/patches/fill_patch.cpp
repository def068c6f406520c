#include "patches/fill_patch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>

namespace {

constexpr int attempts = 50;
constexpr int max_cells = 8 * 8;

// Per-call working state on the stack: the attempt loops allocate nothing.
struct Search {
    int tile[max_cells];        // current tile per cell number (row * m + column)
    int required[max_cells][4]; // required edge ids left, top, right, bottom
    int mismatch[max_cells];    // sides of the cell's tile differing from required
    int total_mismatch = 0;     // sum of mismatch over the cells
    bool visited[max_cells];    // the set V of cells done in this round
    int visited_count = 0;      // size of V
};

inline int count_mismatch(const std::array<int, 4>& edges, const int* required)
{
    return (edges[0] != required[0]) + (edges[1] != required[1]) + (edges[2] != required[2]) +
           (edges[3] != required[3]);
}

void refresh_mismatch(Search& s, const TileFacts& facts, int cell)
{
    s.total_mismatch -= s.mismatch[cell];
    s.mismatch[cell] = count_mismatch(facts.edges[s.tile[cell]], s.required[cell]);
    s.total_mismatch += s.mismatch[cell];
}

} // namespace

double fill_patch(const PatchGroup& group, Patch& patch, const TileFacts& facts,
                  const std::vector<double>& targets)
{
    const int m = std::clamp(group.tiles_per_side, 1, 8);
    const int cells = m * m;
    const int tile_count = static_cast<int>(facts.edges.size());
    double best = 10000;
    double best_tol = 0.05;
    bool sides_known = true;
    for (int id : patch.side)
        sides_known = sides_known && id >= 0 && id < static_cast<int>(group.sq.size()) &&
                      static_cast<int>(group.sq[id].size()) >= m;
    if (tile_count == 0 || static_cast<int>(targets.size()) < cells || !sides_known) {
        std::cout << " Final:  " << best / m / m << "  " << best_tol << '\n';
        return best;
    }

    // The initial-fill candidates of a cell depend only on its target, so
    // they are listed once per distinct target instead of once per attempt.
    std::vector<int> pool;
    int pool_start[max_cells];
    int pool_size[max_cells];
    for (int cell = 0; cell < cells; ++cell) {
        const double T = targets[cell];
        int same = -1;
        for (int earlier = 0; earlier < cell && same < 0; ++earlier)
            if (targets[earlier] == T)
                same = earlier;
        if (same >= 0) {
            pool_start[cell] = pool_start[same];
            pool_size[cell] = pool_size[same];
            continue;
        }
        pool_start[cell] = static_cast<int>(pool.size());
        double anchor = 100;
        for (int j = 0; j < tile_count; ++j) {
            const double d = std::fabs(T - facts.density[j]);
            if (std::fabs(d - anchor) < 0.001) {
                pool.push_back(j);
            } else if (d < anchor) {
                pool.resize(pool_start[cell]);
                pool.push_back(j);
                anchor = d;
            }
        }
        pool_size[cell] = static_cast<int>(pool.size()) - pool_start[cell];
    }

    // Beyond this tolerance every tile passes the density test, so a whole
    // round without a change means the repair can make no further progress.
    double widest = 0;
    const auto [lowest, highest] = std::minmax_element(facts.density.begin(), facts.density.end());
    for (int cell = 0; cell < cells; ++cell)
        widest = std::max({widest, std::fabs(targets[cell] - *lowest),
                           std::fabs(targets[cell] - *highest)});

    const std::vector<int>& left_seq = group.sq[patch.side[patch_left]];
    const std::vector<int>& bottom_seq = group.sq[patch.side[patch_bottom]];
    const std::vector<int>& top_seq = group.sq[patch.side[patch_top]];
    const std::vector<int>& right_seq = group.sq[patch.side[patch_right]];

    Search s;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // Initial fill.
        for (int cell = 0; cell < cells; ++cell)
            s.tile[cell] = pool[pool_start[cell] + std::rand() % pool_size[cell]];

        // Required sides: outer ones from the sequences, inner ones from the
        // neighbouring tiles of the initial fill.
        for (int cell = 0; cell < cells; ++cell) {
            const int row = cell / m;
            const int col = cell % m;
            int* req = s.required[cell];
            req[side_left] = col == 0 ? left_seq[row] : facts.edges[s.tile[cell - 1]][side_right];
            req[side_top] = row == 0 ? top_seq[col] : facts.edges[s.tile[cell - m]][side_bottom];
            req[side_right] =
                col == m - 1 ? right_seq[row] : facts.edges[s.tile[cell + 1]][side_left];
            req[side_bottom] =
                row == m - 1 ? bottom_seq[col] : facts.edges[s.tile[cell + m]][side_top];
        }
        s.total_mismatch = 0;
        for (int cell = 0; cell < cells; ++cell) {
            s.mismatch[cell] = count_mismatch(facts.edges[s.tile[cell]], s.required[cell]);
            s.total_mismatch += s.mismatch[cell];
        }

        // Repair.
        double tol = 0.05;
        std::fill(s.visited, s.visited + cells, false);
        s.visited_count = 0;
        bool changed_this_round = false;
        bool stuck = false;
        while (s.total_mismatch > 0) {
            if (s.visited_count == cells) {
                if (!changed_this_round && tol >= widest) {
                    stuck = true;
                    break;
                }
                std::fill(s.visited, s.visited + cells, false);
                s.visited_count = 0;
                tol += 0.05;
                changed_this_round = false;
            }
            int row = 0;
            int col = 0;
            do {
                row = std::rand() % m;
                col = std::rand() % m;
            } while (s.visited[row * m + col]);
            const int cell = row * m + col;
            const int k = s.mismatch[cell];
            if (k > 0) {
                const double target = targets[cell];
                const int current = s.tile[cell];
                const int* req = s.required[cell];
                const int start = std::rand() % tile_count;
                for (int step = 0; step < tile_count; ++step) {
                    int cand = start + step;
                    if (cand >= tile_count)
                        cand -= tile_count;
                    if (cand == current || std::fabs(facts.density[cand] - target) > tol)
                        continue;
                    const std::array<int, 4>& e = facts.edges[cand];
                    if (count_mismatch(e, req) >= k)
                        continue;
                    s.tile[cell] = cand;
                    refresh_mismatch(s, facts, cell);
                    if (row > 0) {
                        s.required[cell - m][side_bottom] = e[side_top];
                        refresh_mismatch(s, facts, cell - m);
                    }
                    if (col > 0) {
                        s.required[cell - 1][side_right] = e[side_left];
                        refresh_mismatch(s, facts, cell - 1);
                    }
                    if (row < m - 1) {
                        s.required[cell + m][side_top] = e[side_bottom];
                        refresh_mismatch(s, facts, cell + m);
                    }
                    if (col < m - 1) {
                        s.required[cell + 1][side_left] = e[side_right];
                        refresh_mismatch(s, facts, cell + 1);
                    }
                    changed_this_round = true;
                    break;
                }
            }
            s.visited[cell] = true;
            ++s.visited_count;
        }
        if (stuck)
            continue;

        double err = 0;
        for (int cell = 0; cell < cells; ++cell)
            err += std::fabs(facts.density[s.tile[cell]] - targets[cell]);
        if (err < best) {
            best = err;
            long long ink = 0;
            for (int cell = 0; cell < cells; ++cell) {
                patch.tile[cell / m][cell % m] = s.tile[cell];
                ink += facts.ink[s.tile[cell]];
            }
            const double side_pixels = 75.0 * m;
            patch.density = static_cast<double>(ink) / (side_pixels * side_pixels);
            best_tol = tol;
        }
    }
    std::cout << " Final:  " << best / m / m << "  " << best_tol << '\n';
    return best;
}
