/*
 * Turns all patch groups into a plain text listing and writes it to a file. Each group gives a
 * header line, then two lines for each distinct class: the patch's numbers and its tiles row by
 * row. Building the text apart from saving it lets it be had without touching the disk.
 */
#include "patches/patch_data_file.h"

#include "io/output_file.h"

#include <algorithm>
#include <set>
#include <sstream>

std::string patch_sets_text(const TilingWorkspace& workspace)
{
    std::ostringstream file;
    for (size_t i = 0; i < workspace.patch_g.size(); ++i) {
        const PatchGroup& g = workspace.patch_g[i];
        // Bounds the reads from p.tile; the header line still prints the unclamped side.
        const int m = std::clamp(g.tiles_per_side, 0, patch_capacity);
        file << "patch " << i << " " << g.tiles_per_side << " " << g.total_classes_num << '\n';
        std::set<int> written;
        for (const Patch& p : g.patch) {
            // The first patch of a class in group order represents it, so sorting the group can
            // change which one is written.
            if (!written.insert(p.class_id).second)
                continue;
            file << "p " << p.index << " " << p.class_id << " " << p.rows << " " << p.cols << " "
                 << p.side[0] << " " << p.side[1] << " " << p.side[2] << " " << p.side[3] << " "
                 << p.density << '\n';
            file << "wg";
            for (int r = 0; r < m; ++r)
                for (int c = 0; c < m; ++c)
                    file << " " << p.tile[r][c];
            file << '\n';
        }
    }
    return file.str();
}

void save_patch_sets(RunOutput& output, const TilingWorkspace& workspace, const std::string& path)
{
    write_text_file(output, path, patch_sets_text(workspace));
}
