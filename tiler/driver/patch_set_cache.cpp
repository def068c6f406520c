/*
 * Builds a text key for a run, hashes it to name an entry in the cache folder, and moves patch
 * sets between that entry and memory. Loading goes through the folder check, the read, the
 * decoding and the value check in that order, and the caller's sets change only after the last of
 * them has passed. Storing encodes the sets together with the full key, so a later load can tell
 * its own entry from one that shares the hash. An empty folder or key turns both directions off.
 */
#include "patch_set_cache.h"

#include "io/cache_folder.h"
#include "io/fnv1a.h"
#include "io/shown_name.h"
#include "patch_set_record.h"
#include "setup/run_parameters.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

// Bumped whenever the record's layout or what it holds changes.
constexpr int record_format = 1;

std::string hex(std::uint64_t value)
{
    // Sixteen digits with leading zeros, then the terminator: 255 gives 00000000000000ff.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Appends the bytes of plain values to a text that is hashed as a whole.
class Fingerprint {
public:
    // Copies the object's own bytes, so it suits numbers and enums. With padding or pointers
    // inside, equal values could give different digests.
    template <typename T>
    void add(const T& value)
    {
        bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    void add(const cv::Point2f& p)
    {
        add(p.x);
        add(p.y);
    }
    std::uint64_t digest() const { return fnv1a(bytes_); }

private:
    std::string bytes_;
};

// The hash of the running executable: any rebuild that could change the
// search, its console text or the bytes of its images gives other keys.
std::string program_digest()
{
    std::ifstream in("/proc/self/exe", std::ios::binary);
    if (!in)
        return "";
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string all = bytes.str();
    return all.empty() ? "" : hex(fnv1a(all));
}

std::string tiles_digest(const std::vector<SourceTile>& tiles, const std::vector<BoundaryEdge>& edges,
                         const std::map<int, int>& quarter_turns)
{
    Fingerprint f;
    for (const BoundaryEdge& e : edges) {
        f.add(e.id);
        f.add(e.centre);
        f.add(e.width);
        f.add(e.side_length);
        for (double t : e.endpoints)
            f.add(t);
        for (const cv::Scalar& c : e.sample_colours)
            for (int i = 0; i < 4; ++i)
                f.add(c[i]);
    }
    for (const SourceTile& t : tiles) {
        f.add(t.kind);
        f.add(t.ink);
        f.add(t.bottom_left);
        f.add(t.top_right);
        for (const TileSide& s : t.sides)
            f.add(s.edge_id);
        for (const Polygon& polygon : t.polygons) {
            // The point count keeps outlines apart: without it, polygons of 3 and 5 points would
            // hash like two of 4 when the eight points run in the same order.
            f.add(polygon.size());
            for (const cv::Point2f& p : polygon)
                f.add(p);
        }
    }
    // A map iterates by ascending key, so the order of insertion does not matter.
    for (const auto& [from, to] : quarter_turns) {
        f.add(from);
        f.add(to);
    }
    return hex(f.digest());
}

} // namespace

std::string patch_set_key(unsigned seed, const TilingWorkspace& workspace, OutputSet outputs,
                          const std::vector<SourceTile>& tiles,
                          const std::vector<BoundaryEdge>& edges,
                          const std::map<int, int>& quarter_turns)
{
    const std::string program = program_digest();
    // Without the program's digest, a rebuilt program could pick up sets made by the previous
    // build, so there is no key at all.
    if (program.empty())
        return "";
    std::ostringstream key;
    key << "Ombrila patch sets\n"
        << "format " << record_format << '\n'
        << "version " << OMBRILA_VERSION << '\n'
        << "program " << program << '\n'
        << "seed " << seed << '\n'
        << "scales " << workspace.scale_count << ' ' << workspace.patch_g.size() << '\n'
        << "outputs " << (outputs == OutputSet::all ? "all" : "essential") << '\n'
        << "tiles " << tiles.size() << ' ' << edges.size() << ' ' << tiles_digest(tiles, edges, quarter_turns)
        << '\n';
    return key.str();
}

bool load_patch_sets(const PatchSetCache& cache, const PatchSetBounds& bounds,
                     SharedPatchSets& sets, std::ostream& warnings)
{
    if (cache.folder.empty() || cache.key.empty())
        return false;
    const std::string folder_problem = cache_folder_problem(cache.folder);
    if (!folder_problem.empty()) {
        // Whoever may write there can plant entries.
        warnings << "Warning: the cache folder " << shown_name(cache.folder) << " "
                 << folder_problem << "; the run does not use it (the cache folder must be "
                 << "your own and closed to others: chmod 700 it, or set OMBRILA_CACHE_DIR)."
                 << std::endl;
        return false;
    }
    // store_patch_sets derives the name in the same way; the two must change together or stored
    // entries are not found.
    const std::string name = hex(fnv1a(cache.key));
    const CacheEntry entry = read_cache_entry(cache.folder, name);
    if (!entry.found)
        return false;
    // The first problem wins. A later stage runs only while problem is empty, which also means
    // that decoded.sets is filled before it is dereferenced.
    std::string problem = entry.problem;
    DecodedPatchSets decoded;
    if (problem.empty()) {
        decoded = decode_patch_sets(entry.payload, cache.key);
        problem = decoded.problem;
    }
    if (problem.empty())
        problem = check_patch_sets(*decoded.sets, bounds);
    if (!problem.empty()) {
        warnings << "Warning: the cache entry " << shown_name(cache_entry_path(cache.folder, name))
                 << " " << problem << "; it is not used and the patch sets are made again."
                 << std::endl;
        return false;
    }
    sets = std::move(*decoded.sets);
    return true;
}

void store_patch_sets(const PatchSetCache& cache, const SharedPatchSets& sets)
{
    // decode_patch_sets marks whatever it reads as made, so storing sets that are not made would
    // lose that difference.
    if (cache.folder.empty() || cache.key.empty() || !sets.made)
        return;
    write_cache_entry(cache.folder, hex(fnv1a(cache.key)), encode_patch_sets(sets, cache.key));
}
