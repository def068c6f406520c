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
    shared.files_pending = false;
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
    run.output.stop_recording();
    teed.flush();
    run.console = &out;
    if (run.output.failed())
        return;
    // The candidate images are still being drawn: the sets are kept with
    // their files at the run's end (keep_patch_sets).
    shared.groups = workspace.patch_g;
    shared.sort_density = workspace.sort_density;
    shared.density_situ = workspace.density_situ;
    shared.console = kept.str();
    shared.files.clear();
    shared.files_pending = true;
    shared.cache = cache;
}

void keep_patch_sets(SharedPatchSets& shared, const RunOutput& output, const std::string& result_folder)
{
    if (!shared.files_pending)
        return;
    shared.files_pending = false;
    if (output.failed())
        return;
    // Images are committed on the pool in no set order: the entry keeps
    // them by name, each once, so that the same sets give the same bytes.
    std::vector<std::string> written = output.recorded_files();
    std::sort(written.begin(), written.end());
    written.erase(std::unique(written.begin(), written.end()), written.end());
    for (const std::string& path : written)
        shared.files.emplace_back(path.substr(result_folder.size()), read_whole_file(path));
    shared.made = true;
    store_patch_sets(shared.cache, shared);
}
