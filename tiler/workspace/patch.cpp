/*
 * Builds the contents of a patch group: the sequences of side values and the patches in their four
 * orientations. Tiles per side must be set before enumeration, which takes the sequence length
 * from it. The unrotated patches must be in the group before it is completed, which adds the
 * turns, sorts by class and numbers the result. The sorts themselves leave each patch's index
 * untouched.
 */
#include "workspace/patch.h"

#include <algorithm>

PatchGroup make_group(int m)
{
    PatchGroup group;
    group.tiles_per_side = m;
    return group;
}

void enumerate_sequences(PatchGroup& group, int E)
{
    const int m = group.tiles_per_side;
    if (E <= 0 || m <= 0)
        return;
    long long count = 1;
    for (int k = 0; k < m; ++k)
        count *= E;
    std::vector<int> sequence(m);
    // With E = 3 and m = 2, q = 5 gives {1, 2}: 5 % 3 = 2 fills the last element, then the
    // remaining 1 the first.
    for (long long q = 0; q < count; ++q) {
        // Digit k of q in base E, element 0 most significant.
        long long rest = q;
        for (int k = m - 1; k >= 0; --k) {
            sequence[k] = static_cast<int>(rest % E);
            rest /= E;
        }
        group.sq_index[sequence] = static_cast<int>(group.sq.size());
        group.sq.push_back(sequence);
    }
}

// A tile absent from the map becomes tile 0.
static int rotated_tile(const std::map<int, int>& quarter_turns, int tile)
{
    const auto found = quarter_turns.find(tile);
    return found == quarter_turns.end() ? 0 : found->second;
}

// Turns counter-clockwise: the tile at (i, j) moves to (m-1-j, i), so the top right corner lands
// top left, in step with the old right side becoming the top.
Patch rotate_quarter(const Patch& patch, const std::map<int, int>& quarter_turns)
{
    Patch turned = turn_sides(patch, 90);
    const int m = std::min(patch.rows, patch_capacity);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j)
            turned.tile[m - 1 - j][i] = rotated_tile(quarter_turns, patch.tile[i][j]);
    return turned;
}

Patch turn_sides(const Patch& patch, int angle)
{
    Patch turned = patch;
    const int* s = patch.side;
    int* t = turned.side;
    switch (angle) {
    case 90:
        t[patch_left] = s[patch_top];
        t[patch_bottom] = s[patch_left];
        t[patch_top] = s[patch_right];
        t[patch_right] = s[patch_bottom];
        break;
    case 180:
        t[patch_left] = s[patch_right];
        t[patch_right] = s[patch_left];
        t[patch_top] = s[patch_bottom];
        t[patch_bottom] = s[patch_top];
        break;
    case 270:
        t[patch_left] = s[patch_bottom];
        t[patch_bottom] = s[patch_right];
        t[patch_top] = s[patch_left];
        t[patch_right] = s[patch_top];
        break;
    default:
        break;
    }
    return turned;
}

void complete_group(PatchGroup& group, const std::map<int, int>& quarter_turns)
{
    const size_t base_count = group.patch.size();
    group.patch.reserve(base_count * 4);
    for (size_t i = 0; i < base_count; ++i) {
        // Each pass turns the previous result again, giving 90, 180 and 270 degrees. Stopping at
        // base_count keeps the added patches from being turned too.
        Patch turned = group.patch[i];
        for (int quarter = 1; quarter <= 3; ++quarter) {
            turned = rotate_quarter(turned, quarter_turns);
            group.patch.push_back(turned);
        }
    }
    sort_by_class(group.patch);
    // Numbering follows the sort so that index equals position in the group.
    for (size_t i = 0; i < group.patch.size(); ++i)
        group.patch[i].index = static_cast<int>(i);
}

void sort_by_class(std::vector<Patch>& patches)
{
    std::sort(patches.begin(), patches.end(),
              [](const Patch& a, const Patch& b) { return a.class_id < b.class_id; });
}

void sort_by_density(std::vector<Patch>& patches)
{
    std::sort(patches.begin(), patches.end(),
              [](const Patch& a, const Patch& b) { return a.density < b.density; });
}

static double side_cubes(const Patch& patch)
{
    double sum = 0;
    for (int value : patch.side) {
        // Sides 1, 1, 2, 2 give 18 and 0, 2, 2, 2 give 24, though both add up to 6. Cubing as
        // double avoids int overflow.
        const double v = value;
        sum += v * v * v;
    }
    return sum;
}

void sort_by_side_cubes(std::vector<Patch>& patches)
{
    std::sort(patches.begin(), patches.end(),
              [](const Patch& a, const Patch& b) { return side_cubes(a) < side_cubes(b); });
}
