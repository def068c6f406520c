#include "shared_patch_sets.h"

#include "io/output_file.h"
#include "io/tee_buffer.h"
#include "patch_set_cache.h"
#include "patches/compute_patch_sets.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <streambuf>

namespace {

std::string read_whole_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

} // namespace

void make_patch_sets(TilingWorkspace& workspace, RunRecord& run, const std::vector<SourceTile>& tiles,
                     const std::vector<BoundaryEdge>& edges,
                     const std::map<int, int>& quarter_turns, RandomSequence& random,
                     SharedPatchSets& shared,
                     std::ostream& out, const PatchSetCache& cache)
{
    if (!shared.made)
        load_patch_sets(cache, patch_set_bounds(workspace, run.output.set(), tiles, edges), shared, *run.errors);
    if (shared.made) {
        workspace.patch_g = shared.groups;
        workspace.sort_density = shared.sort_density;
        workspace.density_situ = shared.density_situ;
        out << shared.console;
        for (const auto& [name, bytes] : shared.files)
            write_text_file(run.output, run.result_folder + name, bytes);
        return;
    }
    std::ostringstream kept;
    TeeBuffer tee(kept.rdbuf(), out.rdbuf());
    std::ostream teed(&tee);
    run.console = &teed;
    // The tee goes with this call: an exception out of the search must not
    // leave the run's console pointing at it (the run's failure line
    // flushes the console first).
    struct ConsoleBack {
        RunRecord& run;
        std::ostream& out;
        ~ConsoleBack() { run.console = &out; }
    } console_back{run, out};
    run.output.start_recording();
    compute_patch_sets(workspace, run, tiles, edges, quarter_turns, random);
    // Images are committed on the pool in no set order: the entry keeps
    // them by name, each once, so that the same sets give the same bytes.
    std::vector<std::string> written = run.output.stop_recording();
    std::sort(written.begin(), written.end());
    written.erase(std::unique(written.begin(), written.end()), written.end());
    teed.flush();
    run.console = &out;
    if (run.output.failed())
        return;
    shared.made = true;
    shared.groups = workspace.patch_g;
    shared.sort_density = workspace.sort_density;
    shared.density_situ = workspace.density_situ;
    shared.console = kept.str();
    for (const std::string& path : written)
        shared.files.emplace_back(path.substr(run.result_folder.size()), read_whole_file(path));
    store_patch_sets(cache, shared);
}
