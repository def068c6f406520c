// The patch-set cache: its record form, its folder of entries, and whole
// runs served from it.
#include "io/cache_folder.h"
#include "driver/patch_set_check.h"
#include "driver/patch_set_record.h"
#include "run_fixture.h"
#include "tiles/boundary_edge.h"
#include "tiles/source_tile.h"
#include "tiles/tile_render.h"
#include "../support/result_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

namespace {

// Sets environment variables for one test and restores them after it.
class Environment {
public:
    // Each call pushes its own record, even for a name set before. A null value removes the
    // variable, which differs from setting it to "".
    void set(const char* name, const char* value)
    {
        const char* old = getenv(name);
        // Copies the text before the change below, which may invalidate the pointer from getenv.
        // The flag tells a variable that was missing from one that was empty, since both are saved
        // as "".
        saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~Environment()
    {
        // Goes backwards so that a name set twice ends with its oldest value: after A to B to C
        // the records are A, B, and undoing B first and A last leaves A.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->had)
                setenv(it->name.c_str(), it->value.c_str(), 1);
            else
                unsetenv(it->name.c_str());
        }
    }

private:
    struct Saved {
        std::string name;
        bool had;
        std::string value;
    };
    std::vector<Saved> saved_;
};

// Patch sets with every field set to something other than its default,
// including what generation never leaves (a sequence index that is not the
// inverse of the list, tile cells beyond the patch's size), so that a field
// the record forgets shows.
SharedPatchSets sample_sets()
{
    SharedPatchSets sets;
    // expect_same_sets checks this flag on the decoded side.
    sets.made = true;
    PatchGroup enumerated = make_group(2);
    enumerate_sequences(enumerated, 3);
    enumerated.choose_sq = {{0, 1}, {2, 2}};
    Patch p;
    p.rows = 2;
    p.cols = 2;
    p.tile[0][0] = 1234;
    p.tile[1][1] = 81;
    // Lies outside the 2 x 2 patch, so a record that stored only rows x cols cells would lose it.
    p.tile[9][9] = -7;
    p.side[patch_left] = 3;
    p.side[patch_right] = 8;
    // The sum is not exactly 0.3 in binary, so a density written as a short decimal would come
    // back changed.
    p.density = 0.1 + 0.2;
    p.use_count = 5;
    p.class_id = 2;
    p.index = 1;
    // The filled and the default patch stand in opposite order in the two lists, so swapping patch
    // and patch1 would show.
    enumerated.patch = {p, Patch()};
    enumerated.patch1 = {Patch(), p};
    enumerated.used_number = 17;
    enumerated.total_classes_num = 4;
    // Holds a negative and a very large id, so a field stored unsigned or too narrow would not
    // survive. The 70000 below does the same for 16 bits.
    enumerated.class_ids = {-1, 0, 2, 1 << 30};
    enumerated.class_times = {{0, 3}, {2, -1}};
    enumerated.patch_times = {{1, 1}, {70000, 9}};
    PatchGroup odd = make_group(4);
    odd.side_choices_lr = 7;
    odd.side_choices_tb = 1;
    odd.sq = {{0, 0, 0, 0}, {1, 2, 1, 2}};
    // The second sequence is not in sq at all, so the index has to be stored and cannot be rebuilt
    // from the list.
    odd.sq_index = {{{1, 2, 1, 2}, 0}, {{5, 5, 5, 5}, 9}};
    sets.groups = {make_group(1), enumerated, odd};
    // -0.0 equals 0.0 under ==, so only a comparison of bits notices a lost sign. The second list
    // has a weight but no values.
    sets.sort_density = {{{0.25, 1.0 / 3, -0.0}, 1}, {{}, 3}};
    sets.density_situ = {{1e-300, 2.5}, {}};
    // The length is given because the text contains a zero byte, at which a plain C string would
    // end. It counts 17 characters of the first line, the zero, 6 letters, the high byte and the
    // literal's own closing zero: 26.
    sets.console = std::string("Compute Tms set!\n\0binary\xff", 26);
    // Ten bytes with zeros among them and an empty file, so neither content nor emptiness may be
    // judged by a terminating zero.
    sets.files = {{"intial_set2.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10)}, {"empty", ""}};
    return sets;
}

// Walks the full capacity and not just rows x cols, because sample_sets puts a value beyond the
// patch's size that must come back too.
void expect_same_patch(const Patch& a, const Patch& b, const std::string& where)
{
    EXPECT_EQ(a.rows, b.rows) << where;
    EXPECT_EQ(a.cols, b.cols) << where;
    for (int r = 0; r < patch_capacity; ++r)
        for (int c = 0; c < patch_capacity; ++c)
            EXPECT_EQ(a.tile[r][c], b.tile[r][c]) << where << " tile " << r << "," << c;
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(a.side[s], b.side[s]) << where << " side " << s;
    // Comparing bytes tells -0.0 from 0.0, and lets a NaN match itself, where == would do neither.
    EXPECT_EQ(std::memcmp(&a.density, &b.density, sizeof a.density), 0) << where;
    EXPECT_EQ(a.use_count, b.use_count) << where;
    EXPECT_EQ(a.class_id, b.class_id) << where;
    EXPECT_EQ(a.index, b.index) << where;
}

// Sizes are asserted before the loops that index both sides. A failed ASSERT leaves only this
// helper, and the calling test goes on.
void expect_same_sets(const SharedPatchSets& a, const SharedPatchSets& b)
{
    EXPECT_TRUE(b.made);
    ASSERT_EQ(a.groups.size(), b.groups.size());
    for (size_t i = 0; i < a.groups.size(); ++i) {
        const PatchGroup& x = a.groups[i];
        const PatchGroup& y = b.groups[i];
        const std::string where = "group " + std::to_string(i);
        EXPECT_EQ(x.side_choices_lr, y.side_choices_lr) << where;
        EXPECT_EQ(x.side_choices_tb, y.side_choices_tb) << where;
        EXPECT_EQ(x.tiles_per_side, y.tiles_per_side) << where;
        EXPECT_EQ(x.sq, y.sq) << where;
        EXPECT_EQ(x.sq_index, y.sq_index) << where;
        ASSERT_EQ(x.patch.size(), y.patch.size()) << where;
        for (size_t k = 0; k < x.patch.size(); ++k)
            expect_same_patch(x.patch[k], y.patch[k], where + " patch " + std::to_string(k));
        ASSERT_EQ(x.patch1.size(), y.patch1.size()) << where;
        for (size_t k = 0; k < x.patch1.size(); ++k)
            expect_same_patch(x.patch1[k], y.patch1[k], where + " patch1 " + std::to_string(k));
        EXPECT_EQ(x.choose_sq, y.choose_sq) << where;
        EXPECT_EQ(x.used_number, y.used_number) << where;
        EXPECT_EQ(x.total_classes_num, y.total_classes_num) << where;
        EXPECT_EQ(x.class_ids, y.class_ids) << where;
        EXPECT_EQ(x.class_times, y.class_times) << where;
        EXPECT_EQ(x.patch_times, y.patch_times) << where;
    }
    ASSERT_EQ(a.sort_density.size(), b.sort_density.size());
    for (size_t i = 0; i < a.sort_density.size(); ++i) {
        ASSERT_EQ(a.sort_density[i].values.size(), b.sort_density[i].values.size());
        // Bit for bit; an empty list has no data to compare (and memcmp of a null pointer is
        // undefined even for no bytes).
        if (!a.sort_density[i].values.empty()) {
            EXPECT_EQ(0, std::memcmp(a.sort_density[i].values.data(),
                                     b.sort_density[i].values.data(),
                                     a.sort_density[i].values.size() * sizeof(double)));
        }
        EXPECT_EQ(a.sort_density[i].weight, b.sort_density[i].weight);
    }
    EXPECT_EQ(a.density_situ, b.density_situ);
    EXPECT_EQ(a.console, b.console);
    EXPECT_EQ(a.files, b.files);
}

TEST(PatchSetRecord, EveryFieldComesBackAndAnythingElseIsRefused)
{
    const SharedPatchSets sets = sample_sets();
    // The key is written into the record, and decoding asks for the same key again.
    const std::string bytes = encode_patch_sets(sets, "key A");
    const DecodedPatchSets back = decode_patch_sets(bytes, "key A");
    ASSERT_TRUE(back.sets.has_value()) << back.problem;
    EXPECT_EQ("", back.problem);
    expect_same_sets(sets, *back.sets);

    // The bytes are unchanged here; only the key asked for differs, and that alone refuses them.
    EXPECT_EQ("was made for other settings", decode_patch_sets(bytes, "key B").problem);
    // Cut anywhere, or with bytes after its end, it is no record.
    for (size_t length = 0; length < bytes.size(); ++length) {
        // Tries each proper prefix, from the empty string up to one byte short of the whole.
        const DecodedPatchSets cut = decode_patch_sets(bytes.substr(0, length), "key A");
        ASSERT_FALSE(cut.sets.has_value()) << length;
        ASSERT_NE("", cut.problem) << length;
    }
    EXPECT_FALSE(decode_patch_sets(bytes + '\0', "key A").sets.has_value());
    // A count far beyond the bytes left is refused before anything is made.
    std::string huge = encode_patch_sets(SharedPatchSets(), "k");
    // The key "k" takes two bytes, its length and its letter, so index 2 is the first byte after
    // it. With the four bytes inserted next it becomes one number in groups of seven bits: 4 x 7
    // ones and the 4 ones of 0x0f, 32 set bits in all.
    huge[2] = '\xff';
    huge.insert(3, "\xff\xff\xff\x0f");
    EXPECT_FALSE(decode_patch_sets(huge, "k").sets.has_value());
}

TEST(CacheFolder, TheFolderFollowsTheEnvironment)
{
    // nullptr stands for a variable that is not set, "" for one that is set but empty.
    struct Case {
        const char* caption;
        const char* cache;
        const char* own;
        const char* xdg;
        const char* home;
        std::string expected;
    };
    // The first folder variable that is not empty wins. The program's own is taken as it stands,
    // XDG_CACHE_HOME gets "/ombrila" added and HOME gets "/.cache/ombrila". An empty result means
    // no cache.
    const std::vector<Case> cases = {
        {"own folder first", nullptr, "/c/own", "/x", "/h", "/c/own"},
        {"XDG next", nullptr, nullptr, "/x", "/h", "/x/ombrila"},
        {"empty values count as unset", "", "", "", "/h", "/h/.cache/ombrila"},
        {"home last", nullptr, nullptr, nullptr, "/h", "/h/.cache/ombrila"},
        {"nothing set: no cache", nullptr, nullptr, nullptr, nullptr, ""},
        {"off wins over every folder", "off", "/c/own", "/x", "/h", ""},
        {"other values keep it on", "on", "/c/own", nullptr, nullptr, "/c/own"},
    };
    for (const Case& c : cases) {
        // Lives for one case only, so the variables are back to their former values before the
        // next case saves them.
        Environment env;
        // All four are set or removed in each case, since any one left over from the tester's own
        // environment could decide the result.
        env.set("OMBRILA_CACHE", c.cache);
        env.set("OMBRILA_CACHE_DIR", c.own);
        env.set("XDG_CACHE_HOME", c.xdg);
        env.set("HOME", c.home);
        EXPECT_EQ(c.expected, cache_folder()) << " in case " << c.caption;
    }
}

// A file that cannot be opened gives "", the same as an empty one. Binary mode keeps the bytes as
// they are.
std::string read_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Overwrites an existing file in place, so it keeps its inode, unlike write_cache_entry, which
// renames a new file over the old one. Tests that compare inodes rely on that difference.
void write_bytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The payload of an entry that is read and used, else "none".
std::string payload_of(const std::string& folder, const std::string& name)
{
    const CacheEntry entry = read_cache_entry(folder, name);
    // A damaged entry counts as found but carries a problem, so both have to be looked at.
    return entry.found && entry.problem.empty() ? entry.payload : "none";
}

// Not a pure query: a successful read also marks the entry as used, which moves it to the newest
// place when entries are dropped.
bool usable(const std::string& folder, const std::string& name)
{
    return payload_of(folder, name) != "none";
}

TEST(CacheFolder, DamagedEntriesAreIgnoredAndReplaced)
{
    TempDir dir;
    // Neither folder exists yet, so the first write has to make both levels.
    const std::string folder = (dir.path() / "made" / "here").string();
    const std::string payload(5000, 'p');
    ASSERT_TRUE(write_cache_entry(folder, "abc", payload));
    const fs::path entry = fs::path(folder) / "abc.entry";
    ASSERT_EQ(payload, payload_of(folder, "abc"));
    EXPECT_FALSE(usable(folder, "other"));
    // The intact file, header included, from which each damaged form below is derived.
    const std::string whole = read_bytes(entry);

    struct Case {
        const char* caption;
        std::string bytes;
        std::string problem;  // part of the reason given
    };
    std::string flipped = whole;
    // The payload starts after 32 header bytes, so the middle of this file of more than 5000 bytes
    // lies well inside it and only the checksum can notice the changed bit.
    flipped[whole.size() / 2] ^= 1;
    std::string wrong_length = whole;
    // Changes the length field in the header while the file keeps its size, so the two disagree.
    wrong_length[16] ^= 1;
    std::string wrong_magic = whole;
    wrong_magic[0] = 'X';
    // Each kind of damage has its own reason. Cutting at 20 bytes ends inside the header, before
    // there is any payload to check, and the empty file is the extreme of that.
    const std::vector<Case> cases = {
        {"one payload bit changed", flipped, "checksum"},
        {"cut short", whole.substr(0, whole.size() - 1), "cut short"},
        {"cut inside the header", whole.substr(0, 20), "cut short"},
        {"empty", "", "cut short (0 bytes)"},
        {"longer", whole + "x", "too long"},
        {"length field changed", wrong_length, "header says"},
        {"another format", wrong_magic, "not a cache entry"},
    };
    for (const Case& c : cases) {
        write_bytes(entry, c.bytes);
        const CacheEntry refused = read_cache_entry(folder, "abc");
        // Found with a problem, and not simply missing, so that a caller can tell damage from an
        // entry that was never stored.
        EXPECT_TRUE(refused.found) << " in case " << c.caption;
        EXPECT_NE(std::string::npos, refused.problem.find(c.problem))
            << refused.problem << " in case " << c.caption;
        // Storing over the damaged file must work without removing it first.
        ASSERT_TRUE(write_cache_entry(folder, "abc", payload));
        EXPECT_EQ(payload, payload_of(folder, "abc"))
            << " in case " << c.caption;
    }
    // An entry that cannot be read is a miss too.
    fs::remove(entry);
    // A folder takes the place of the entry file, which must not pass for a usable entry.
    fs::create_directory(entry);
    EXPECT_FALSE(usable(folder, "abc"));
}

TEST(CacheFolder, ParallelWritersOfOneEntryAllSucceedAndLeaveNoTemporaryFile)
{
    TempDir dir;
    const std::string folder = (dir.path() / "cache").string();  // made private by the first write
    // 3 << 20 is 3145728 bytes, long enough to write that the eight writers are likely to overlap.
    const std::string payload(3 << 20, 'z');
    // Each thread adds to its own element, so no lock is needed, and the sums are read only after
    // all threads are joined.
    std::vector<int> stored(8, 0);
    std::vector<std::thread> writers;
    for (size_t i = 0; i < stored.size(); ++i)
        writers.emplace_back([&, i] {
            for (int round = 0; round < 5; ++round)
                stored[i] += write_cache_entry(folder, "same", payload) ? 1 : 0;
        });
    for (std::thread& writer : writers)
        writer.join();
    for (size_t i = 0; i < stored.size(); ++i)
        EXPECT_EQ(5, stored[i]) << "writer " << i;
    // The payloads are all alike, so whichever writer renamed last, the entry must be whole.
    EXPECT_EQ(payload, payload_of(folder, "same"));
    std::vector<std::string> names;
    for (const auto& file : fs::directory_iterator(folder))
        names.push_back(file.path().filename().string());
    // Forty writes have gone through temporary files by now, and one name is all that may remain.
    EXPECT_EQ(std::vector<std::string>{"same.entry"}, names);
}

TEST(CacheFolder, TheLeastRecentlyUsedEntriesGoBeyondTheLimits)
{
    TempDir dir;
    const std::string folder = (dir.path() / "cache").string();  // made private by the first write
    // Sets an entry's file time the given number of minutes back; a negative number puts it in the
    // future.
    const auto age = [&](const std::string& name, int minutes) {
        fs::last_write_time(fs::path(folder) / (name + ".entry"),
                            fs::file_time_type::clock::now() - std::chrono::minutes(minutes));
    };
    CacheLimits limits;
    limits.entries = 3;
    for (const char* name : {"a", "b", "c"})
        ASSERT_TRUE(write_cache_entry(folder, name, "x", limits));
    // Ages are set by hand because writes this close together could get the same file time,
    // leaving the order undecided.
    age("a", 30);
    age("b", 20);
    age("c", 10);
    ASSERT_TRUE(usable(folder, "a"));  // now the newest
    // The fourth entry exceeds the limit of 3. From newest to oldest the order is now d, a (just
    // read), c (10 minutes) and b (20 minutes), so b goes. Without the read it would have been a,
    // at 30 minutes.
    ASSERT_TRUE(write_cache_entry(folder, "d", "x", limits));
    EXPECT_TRUE(usable(folder, "a"));
    EXPECT_FALSE(usable(folder, "b"));
    EXPECT_TRUE(usable(folder, "c"));

    // The size limit counts from the newest; the newest stays even alone over it.
    // The entry just written is the newest even when the others' file times
    // are not older (coarse file times give several writes one time).
    for (const char* name : {"a", "c", "d"})
        age(name, -5);
    // Raised out of the way, so that only the byte limit decides what goes.
    limits.entries = 64;
    limits.bytes = 1000;
    // At 2000 bytes it exceeds the limit of 1000 by itself. It stays as the newest, and nothing
    // else fits beside it.
    ASSERT_TRUE(write_cache_entry(folder, "big", std::string(2000, 'b'), limits));
    EXPECT_TRUE(usable(folder, "big"));
    for (const char* gone : {"a", "c", "d"})
        EXPECT_FALSE(usable(folder, gone)) << gone;

    // A temporary file of a run that ended mid-write goes after an hour.
    const fs::path stale = fs::path(folder) / "e.tmp.1.2";
    const fs::path fresh = fs::path(folder) / "f.tmp.1.3";
    write_bytes(stale, "half");
    write_bytes(fresh, "half");
    // Two hours is past the one-hour limit, while the other temporary file, just written, could
    // belong to a run still going on.
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(2));
    // Old temporary files are cleared as part of storing an entry, so a write is needed before the
    // check.
    ASSERT_TRUE(write_cache_entry(folder, "big", "y", limits));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(fresh));
}

TEST(CacheFolder, OnlyRegularFilesWithinTheSizeLimitAreRead)
{
    TempDir dir;
    const std::string folder = (dir.path() / "cache").string();
    // A well-formed entry, which the size case copies so that its size is the only thing against
    // it.
    ASSERT_TRUE(write_cache_entry(folder, "made", "payload"));
    const fs::path path = cache_entry_path(folder, "entry");
    struct Case {
        const char* caption;
        std::function<void()> make;
        std::string problem;  // part of the reason given
    };
    // Each function puts something different at the entry's path. Opening a FIFO for reading
    // normally waits for a writer, and /dev/zero has no end, so both must be recognised by their
    // type before any reading.
    const std::vector<Case> cases = {
        {"a FIFO (would block)", [&] { ASSERT_EQ(0, mkfifo(path.c_str(), 0600)); }, "FIFO"},
        {"a link to /dev/zero (endless)", [&] { fs::create_symlink("/dev/zero", path); }, "device"},
        {"a folder", [&] { fs::create_directory(path); }, "folder"},
        {"over the size limit", [&] { fs::copy_file(cache_entry_path(folder, "made"), path); },
         "larger than"},
    };
    CacheLimits small;
    // The text "payload" has 7 bytes, so even without its header it is over this limit of 4.
    small.entry_bytes = 4;
    for (const Case& c : cases) {
        // Clears whatever kind of thing the last case left. It removes a link itself and not its
        // target, and does not mind a path that is missing, as in the first case.
        fs::remove_all(path);
        c.make();
        const CacheEntry entry = read_cache_entry(folder, "entry", small);
        EXPECT_TRUE(entry.found) << " in case " << c.caption;
        EXPECT_NE(std::string::npos, entry.problem.find(c.problem))
            << entry.problem << " in case " << c.caption;
        // A refused entry hands out none of its bytes.
        EXPECT_EQ("", entry.payload) << " in case " << c.caption;
    }
    // Nor is an entry stored that could not be read back.
    EXPECT_FALSE(write_cache_entry(folder, "long", "payload", small));
    EXPECT_FALSE(fs::exists(cache_entry_path(folder, "long")));
}

mode_t mode_of(const fs::path& path)
{
    struct stat facts {};
    // The mask keeps the permission bits with the sticky and set-id bits and drops the file type.
    // A path that cannot be examined gives 0, which no check here expects.
    return stat(path.c_str(), &facts) == 0 ? facts.st_mode & 07777 : 0;
}

TEST(CacheFolder, IsMadePrivateAndNotUsedWhenOthersCouldWriteToIt)
{
    TempDir dir;
    // Three levels that do not exist yet, so the parents' modes can be checked as well.
    const fs::path made = dir.path() / "home" / ".cache" / "ombrila";
    EXPECT_EQ("", cache_folder_problem(made.string()));  // missing: made on the first store
    ASSERT_TRUE(write_cache_entry(made.string(), "a", "x"));
    EXPECT_EQ(0700u, mode_of(made));
    EXPECT_EQ(0700u, mode_of(made.parent_path()));  // missing parents too
    EXPECT_EQ("", cache_folder_problem(made.string()));

    struct Case {
        const char* caption;
        mode_t mode;
        uid_t owner;
        std::string problem;  // part of the reason; empty: the folder is used
    };
    // The effective user decides, since file ownership and the right to give a folder away both
    // depend on it.
    const uid_t me = geteuid();
    // Read access for others is accepted and write access is not, whether for the group or for
    // anyone. The sticky bit changes nothing: it limits deleting and renaming but still lets
    // others create files.
    std::vector<Case> cases = {
        {"private", 0700, me, ""},
        {"readable by others", 0755, me, ""},
        {"group may write", 0770, me, "written by other users"},
        {"anyone may write", 0777, me, "written by other users"},
        {"anyone may write, sticky", 01777, me, "written by other users"},
    };
    if (me == 0)  // only root can give a folder away
        cases.push_back({"another user's", 0700, 65534, "belongs to another user"});
    for (const Case& c : cases) {
        const fs::path folder = dir.path() / c.caption;
        fs::create_directory(folder);
        // The mode is set by a separate call because the umask applies when the folder is made and
        // could remove the write bits the case needs.
        ASSERT_EQ(0, chmod(folder.c_str(), c.mode)) << c.caption;
        // A group of -1 leaves the group as it is, and naming the present owner again is allowed
        // without root, so the call works for all the cases.
        ASSERT_EQ(0, chown(folder.c_str(), c.owner, static_cast<gid_t>(-1))) << c.caption;
        const std::string problem = cache_folder_problem(folder.string());
        if (c.problem.empty())
            EXPECT_EQ("", problem) << " in case " << c.caption;
        else
            EXPECT_NE(std::string::npos, problem.find(c.problem))
                << problem << " in case " << c.caption;
        // Writing has to agree with cache_folder_problem: an entry is stored exactly when no
        // problem is reported.
        EXPECT_EQ(c.problem.empty(), write_cache_entry(folder.string(), "e", "x"))
            << " in case " << c.caption;
    }
    const fs::path file = dir.path() / "file";
    // A regular file at the folder's path is refused with a reason of its own, and nothing is
    // stored.
    write_bytes(file, "x");
    EXPECT_EQ("is not a folder", cache_folder_problem(file.string()));
    EXPECT_FALSE(write_cache_entry(file.string(), "e", "x"));
}

using PatchSetCacheRun = RunJob;

// The console without its timing lines (those end in " s ").
std::string without_times(const std::string& console)
{
    std::istringstream lines(console);
    std::string kept;
    // Shorter lines are kept without the comparison, because size() - 3 would wrap for them and
    // compare would throw.
    for (std::string line; std::getline(lines, line);)
        if (line.size() < 3 || line.compare(line.size() - 3, 3, " s ") != 0)
            kept += line + '\n';
    return kept;
}

// A stored entry is a new file (renamed into place); a used one keeps its
// inode.
ino_t inode_of(const fs::path& path)
{
    struct stat facts {};
    // Gives 0 when the path cannot be examined.
    return stat(path.c_str(), &facts) == 0 ? facts.st_ino : 0;
}

// A folder that does not exist gives an empty list, where the iterator would throw. Whatever lies
// in the folder is counted, a leftover temporary file included.
std::vector<fs::path> entries_in(const fs::path& folder)
{
    std::vector<fs::path> entries;
    if (fs::exists(folder))
        for (const auto& file : fs::directory_iterator(folder))
            entries.push_back(file.path());
    return entries;
}

TEST_F(PatchSetCacheRun, AWarmRunGivesTheColdRunsFilesAndConsoleAndADamagedEntryIsMadeAgain)
{
    const fs::path cache = dir_.path() / "cache";
    Environment env;
    env.set("OMBRILA_CACHE", nullptr);
    env.set("OMBRILA_CACHE_DIR", cache.c_str());
    copy_picture("astronaut_32.png");
    write_para("data_path ./\nImage_name astronaut_32.png\nscale_nums 2\niter_num 0\n"
               "random_seed 5\n");
    const auto run_once = [&](std::string& console) {
        // Removes the earlier output first, so that the files collected below can only come from
        // this run.
        fs::remove_all(dir_.path() / "result");
        int status = -1;
        console = without_times(run(status));
        EXPECT_EQ(exit_complete, status);
        return result_files(only_result_folder());
    };
    std::string cold_console;
    const auto cold = run_once(cold_console);
    const std::vector<fs::path> entries = entries_in(cache);
    // Guards the index 0 used from here on, and shows that one run stores one entry.
    ASSERT_EQ(1u, entries.size());
    const std::string entry = read_bytes(entries[0]);
    // The cold run prints this while making the sets. The warm run must show it too, from the text
    // stored in the entry.
    EXPECT_NE(std::string::npos, cold_console.find("Compute Tms set!"));

    // Served from the cache: the entry is read, not written again.
    fs::last_write_time(entries[0], fs::file_time_type::clock::now() - std::chrono::hours(1));
    // The time is read back after it is set, because the file system may round it, and the later
    // comparison needs the value really stored.
    const auto written = fs::last_write_time(entries[0]);
    const ino_t stored = inode_of(entries[0]);
    std::string warm_console;
    const auto warm = run_once(warm_console);
    EXPECT_EQ(cold_console, warm_console);
    // Two empty results would be equal too, so this makes sure there is something to compare.
    EXPECT_GT(cold.size(), 20u);
    EXPECT_TRUE(cold == warm) << "the warm run's files differ";
    // The same inode means no new file was renamed into place. The newer time below then comes
    // from marking the entry as used, not from writing it.
    EXPECT_EQ(stored, inode_of(entries[0]));
    EXPECT_GT(fs::last_write_time(entries[0]), written);  // marked as used

    // A damaged entry is not trusted: the sets are made again and stored.
    std::string damaged = entry;
    // Flips one bit near the end, in the payload and far from the header.
    damaged[damaged.size() - 100] ^= 0x20;
    write_bytes(entries[0], damaged);
    std::string again_console;
    const auto again = run_once(again_console);
    EXPECT_EQ(cold_console, again_console);
    EXPECT_TRUE(cold == again) << "the run after a damaged entry differs";
    // write_bytes kept the inode when it damaged the file, so a different one now shows that the
    // run stored a new entry.
    EXPECT_NE(stored, inode_of(entries[0]));
    // Making the sets again gives the same bytes as the first time, so an entry depends on nothing
    // that changes between runs, such as the time.
    EXPECT_EQ(entry, read_bytes(entries[0]));
}

TEST_F(PatchSetCacheRun, TheOptionAndTheVariableKeepRunsAwayFromTheCache)
{
    const fs::path cache = dir_.path() / "cache";
    Environment env;
    env.set("OMBRILA_CACHE_DIR", cache.c_str());
    copy_picture("astronaut_32.png");
    JobSettings job;
    // Written as settings-file lines, a name, a space and a value.
    job.overrides = {"scale_nums 1", "iter_num 0", "random_seed 3"};
    job.pause = false;
    job.pictures = {"astronaut_32.png"};
    job.outputs = OutputSet::essential;
    int status = -1;

    env.set("OMBRILA_CACHE", "off");
    run_with_errors(job, status);
    ASSERT_EQ(exit_complete, status);
    // The folder has not even been made at this point, which entries_in reports as no entries.
    EXPECT_TRUE(entries_in(cache).empty());

    // The variable is taken out of the way, so that only the option can keep the next run from the
    // cache.
    env.set("OMBRILA_CACHE", nullptr);
    job.patch_cache = false;
    run_with_errors(job, status);
    ASSERT_EQ(exit_complete, status);
    EXPECT_TRUE(entries_in(cache).empty());

    // The counter-check: the same job with both switches open does store an entry, so the empty
    // folders above are the work of the switches.
    job.patch_cache = true;
    run_with_errors(job, status);
    ASSERT_EQ(exit_complete, status);
    EXPECT_EQ(1u, entries_in(cache).size());
}

// A run of a small picture with every output and the cache on, and the
// entry it leaves; cases then craft other entries from it.
class CraftedEntries : public RunJob {
protected:
    // One run's outcome, in the parts that must match between a run with a crafted entry and the
    // cold run.
    struct Run {
        int status = -1;
        std::string console;  // without timing lines
        std::string errors;
        std::map<std::string, std::string> files;
    };

    // The cold run stores an entry, which is then taken apart into its bytes, its key and its
    // decoded sets. A failed ASSERT in here keeps the test body from running.
    void SetUp() override
    {
        // Comes first because the lines below use the temporary folder of the base class.
        RunJob::SetUp();
        cache_ = dir_.path() / "cache";
        env_.set("OMBRILA_CACHE", nullptr);
        env_.set("OMBRILA_CACHE_DIR", cache_.c_str());
        copy_picture("astronaut_32.png");
        // With a regeneration iteration: it refills patches by their side ids.
        write_para("data_path ./\nImage_name astronaut_32.png\nscale_nums 2\niter_num 1\n"
                   "random_seed 11\n");
        cold_ = run_once();
        ASSERT_EQ(exit_complete, cold_.status);
        const std::vector<fs::path> entries = entries_in(cache_);
        ASSERT_EQ(1u, entries.size());
        entry_ = entries[0];
        stored_ = read_bytes(entry_);
        // Skips the 32 header bytes; the rest is the record that decode_patch_sets reads.
        const std::string payload = stored_.substr(32);
        // Decoding needs the key the entry was made for, so it is taken from the record itself.
        key_ = key_of(payload);
        DecodedPatchSets decoded = decode_patch_sets(payload, key_);
        ASSERT_TRUE(decoded.sets.has_value()) << decoded.problem;
        good_ = std::move(*decoded.sets);
        // One group for each of the 2 scales. This and the next two checks cover elements the
        // cases index without looking, such as the first file and patches 4 to 7 of the second
        // group.
        ASSERT_EQ(2u, good_.groups.size());
        ASSERT_FALSE(good_.files.empty());
        ASSERT_GE(good_.groups[1].patch.size(), 8u);
    }

    Run run_once()
    {
        fs::remove_all(dir_.path() / "result");
        Run r;
        // run fills in status and errors through its arguments, while the console text is its
        // result.
        r.console = without_times(run(r.status, JobInspector(), &r.errors));
        r.files = result_files(only_result_folder());
        return r;
    }

    // The key a payload was made for: the text it starts with.
    static std::string key_of(const std::string& payload)
    {
        // The record begins with the length of the key, seven bits to a byte with the lowest group
        // first. A set top bit says that another byte follows.
        std::uint64_t u = 0;
        size_t at = 0;
        for (int shift = 0; at < payload.size(); shift += 7) {
            const auto byte = static_cast<unsigned char>(payload[at++]);
            u |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0)
                break;
        }
        // The lowest bit of the number is not part of the length and is shifted out. A key of 300
        // characters is stored as 600, in the bytes 0xd8 0x04: 88 + 4 x 128 = 600, and half of
        // that is 300.
        return payload.substr(at, static_cast<size_t>(u >> 1));
    }

    // The bounds of the run: the built-in tile set as the run measures it.
    static PatchSetBounds run_bounds(int scales, OutputSet outputs)
    {
        std::ostringstream silent;
        // Called without centres and widths, this builds the built-in family.
        const std::vector<BoundaryEdge> edges = build_edge_set(silent);
        PatchSetBounds bounds;
        bounds.scale_count = scales;
        bounds.edge_count = static_cast<int>(edges.size());
        // One ink value for each tile, in the order of the tile set. The number of values is also
        // the limit for tile ids.
        for (SourceTile& tile : generate_tile_set(edges, silent))
            bounds.tile_ink.push_back(measure_ink(tile, silent));
        bounds.outputs = outputs;
        return bounds;
    }

    using Change = std::function<void(SharedPatchSets&)>;
    // One change to good sets, with a piece of the reason check_patch_sets should then give.
    struct Craft {
        const char* caption;
        Change change;
        std::string cause;  // part of the reason given
    };
    // The returned function holds its own copy of the name, so it can be called after the argument
    // is gone.
    static Change rename_first_file(const std::string& to)
    {
        return [to](SharedPatchSets& s) { s.files.front().first = to; };
    }

    // Restores the variables when the fixture is destroyed, and as a member of the derived class
    // before the base class members go.
    Environment env_;
    fs::path cache_;
    Run cold_;
    fs::path entry_;
    std::string stored_;  // the entry file the cold run stored
    std::string key_;
    // The decoded sets of the cold run. Cases change a copy, so each one starts from sets that
    // pass the check.
    SharedPatchSets good_;
};

// Collects the lines containing "Warning", so that tests can count them and leave other messages
// aside.
std::vector<std::string> warning_lines(const std::string& errors)
{
    std::vector<std::string> lines;
    std::istringstream in(errors);
    for (std::string line; std::getline(in, line);)
        if (line.find("Warning") != std::string::npos)
            lines.push_back(line);
    return lines;
}

// What the stage leaves passes; any one value out of its place does not,
// and the reason names it.
TEST_F(CraftedEntries, TheCheckRefusesEveryValueOutOfItsPlace)
{
    // The same scale count and outputs as the run in SetUp, so that the unchanged sets fit these
    // bounds.
    const PatchSetBounds bounds = run_bounds(2, OutputSet::all);
    ASSERT_EQ(729u, bounds.tile_ink.size());
    // The unchanged sets must pass first; otherwise a refusal below might have nothing to do with
    // the change made.
    EXPECT_EQ("", check_patch_sets(good_, bounds));

    // Each case changes one thing and expects the reason for that thing. Ids are tried just past
    // their range where it matters: 729 tiles have ids 0 to 728, so 729 is the first bad one, and
    // 3 edges have ids 0 to 2, so a chosen sequence with a 3 is refused.
    const std::vector<Craft> cases = {
        {"a file name that climbs out of the folder", rename_first_file("../../victim/New.txt"),
         "file name"},
        {"an absolute file name", rename_first_file("/tmp/intial_set2.png"), "file name"},
        {"a file name with a folder part", rename_first_file("sub/intial_set2.png"), "file name"},
        {"a file name of another stage", rename_first_file("New.txt"), "file name"},
        {"an image of a scale the run lacks", rename_first_file("intial_set3.png"), "file name"},
        {"a candidate name with a control character",
         rename_first_file("patch_front0\n00.png"), "file name"},
        {"a file twice", [](SharedPatchSets& s) { s.files.push_back(s.files.back()); }, "twice"},
        {"a file that is no PNG", [](SharedPatchSets& s) { s.files[0].second = "text"; }, "PNG"},
        {"a side id past the sequences",
         [](SharedPatchSets& s) { s.groups[1].patch[5].side[patch_top] = 1 << 20; }, "side id"},
        {"a negative side id",
         [](SharedPatchSets& s) { s.groups[0].patch[2].side[patch_left] = -3; }, "side id"},
        {"a base combination's side id",
         [](SharedPatchSets& s) { s.groups[1].patch1[0].side[patch_right] = 81; }, "side id"},
        {"a tile id past the tile set",
         [](SharedPatchSets& s) { s.groups[1].patch[6].tile[1][0] = 729; }, "tile id"},
        {"a negative tile id", [](SharedPatchSets& s) { s.groups[0].patch[6].tile[0][0] = -1; },
         "tile id"},
        {"a tile outside the patch",
         [](SharedPatchSets& s) { s.groups[1].patch[6].tile[2][2] = 5; }, "tile id"},
        {"a patch of another size", [](SharedPatchSets& s) { s.groups[1].patch[1].rows = 9; },
         "tiles"},
        {"a NaN density",
         [](SharedPatchSets& s) { s.groups[0].patch[0].density = std::nan(""); }, "density"},
        {"an infinite density",
         [](SharedPatchSets& s) { s.groups[1].patch[0].density = HUGE_VAL; }, "density"},
        {"a density the class's tiles do not give",
         [](SharedPatchSets& s) {
             // Patches 4 to 7 are the four turns of one class and all get 0.5. Changing only one
             // would be refused for turns that disagree, as in the next case, before the tiles'
             // own densities came into question.
             for (int k = 4; k < 8; ++k)
                 s.groups[1].patch[k].density = 0.5;
         },
         "none of its tiles give"},
        {"turns of one class with other densities",
         [](SharedPatchSets& s) { s.groups[1].patch[1].density = 0.25; }, "other densities"},
        {"a class id out of its place",
         [](SharedPatchSets& s) { s.groups[1].patch[3].class_id = 7; }, "class id"},
        {"a negative class id", [](SharedPatchSets& s) { s.groups[0].patch[0].class_id = -1; },
         "class id"},
        {"an index out of its place", [](SharedPatchSets& s) { s.groups[0].patch[9].index = 1; },
         "index"},
        {"a class total that does not fit the patches",
         [](SharedPatchSets& s) { ++s.groups[0].total_classes_num; }, "classes"},
        {"a sequence table out of order",
         [](SharedPatchSets& s) { std::swap(s.groups[1].sq[0], s.groups[1].sq[1]); }, "sequence"},
        {"a sequence missing", [](SharedPatchSets& s) { s.groups[1].sq.pop_back(); }, "sequences"},
        {"a sequence index that lies",
         [](SharedPatchSets& s) { s.groups[1].sq_index.begin()->second = 5; }, "sequence index"},
        {"a chosen sequence of unknown edges",
         [](SharedPatchSets& s) { s.groups[1].choose_sq[0] = {0, 3}; }, "chosen"},
        {"side choices that are not the chosen count",
         [](SharedPatchSets& s) { s.groups[0].side_choices_lr = 40; }, "side choices"},
        {"usage before the tiling",
         [](SharedPatchSets& s) { s.groups[1].class_times[0] = 3; }, "usage"},
        {"a use count before the tiling",
         [](SharedPatchSets& s) { s.groups[1].patch[0].use_count = 2; }, "use count"},
        {"a group of another size", [](SharedPatchSets& s) { s.groups[1].tiles_per_side = 4; },
         "tiles a side"},
        {"a group missing", [](SharedPatchSets& s) { s.groups.pop_back(); }, "patch groups"},
        {"a density preset past 1",
         [](SharedPatchSets& s) { s.sort_density[0].values[0] = 1.5; }, "preset"},
        {"a density preset of another size",
         [](SharedPatchSets& s) { s.sort_density[0].values.push_back(0.5); }, "preset"},
        {"control characters in the console text",
         [](SharedPatchSets& s) { s.console.insert(10, "\x1b]0;owned\x07"); }, "console text"},
        {"a carriage return in the console text",
         [](SharedPatchSets& s) { s.console.insert(10, "\r"); }, "console text"},
        {"a console text that does not end its line",
         [](SharedPatchSets& s) { s.console += "no newline"; }, "console text"},
    };
    for (const Craft& c : cases) {
        // A fresh copy, so that changes do not add up from case to case.
        SharedPatchSets sets = good_;
        c.change(sets);
        const std::string problem = check_patch_sets(sets, bounds);
        EXPECT_NE(std::string::npos, problem.find(c.cause))
            << "\"" << problem << "\" in case " << c.caption;
    }
    // The same sets for a run with other bounds.
    PatchSetBounds other = bounds;
    // An essential run writes fewer files, so names that were fine for a full run are now refused.
    other.outputs = OutputSet::essential;
    EXPECT_NE(std::string::npos, check_patch_sets(good_, other).find("file name"));
    // Three scales need three groups, and these sets have two.
    other = run_bounds(3, OutputSet::all);
    EXPECT_NE(std::string::npos, check_patch_sets(good_, other).find("patch groups"));
    other = bounds;
    // With only 100 tiles left, ids from 100 upwards are out of range although the sets themselves
    // have not changed.
    other.tile_ink.resize(100);
    EXPECT_NE(std::string::npos, check_patch_sets(good_, other).find("tile id"));
}

// The entries of the attacks and accidents in whole runs: each is
// refused with one warning naming the entry and the cause, the patch sets
// are made again, and the run gives exactly the files and console of a run
// without the entry, writing nothing outside its folder.
TEST_F(CraftedEntries, ARunRefusesTheEntryAndIsAsWithoutIt)
{
    // The place the crafted name leads to: from a folder inside result, "../../victim/New.txt"
    // climbs two levels to the test folder and down into victim.
    const fs::path victim = dir_.path() / "victim" / "New.txt";
    fs::create_directories(victim.parent_path());
    // Returns a function that stores the changed sets when its case comes up. The change is
    // captured by value, because the parameter is a reference to a temporary that is gone by then.
    const auto crafted = [&](const Change& change) {
        return [&, change] {
            SharedPatchSets sets = good_;
            change(sets);
            // Stored under the entry's own name and with its own key, and with a header that fits.
            // Checksum and key therefore hold, and only the check of the values can refuse it.
            ASSERT_TRUE(write_cache_entry(cache_.string(), entry_.stem().string(),
                                          encode_patch_sets(sets, key_)));
        };
    };
    struct Case {
        const char* caption;
        std::function<void()> make;  // leaves the entry to be tried
        std::string cause;           // part of the warning
    };
    const std::vector<Case> cases = {
        {"a file name that climbs out of the folder",
         crafted(rename_first_file("../../victim/New.txt")), "file name"},
        {"a side id past the sequences (was a crash)",
         crafted([](SharedPatchSets& s) { s.groups[1].patch[5].side[patch_top] = 1 << 20; }),
         "side id"},
        {"a tile id past the tile set",
         crafted([](SharedPatchSets& s) { s.groups[1].patch[6].tile[1][0] = 729; }), "tile id"},
        {"a NaN density",
         crafted([](SharedPatchSets& s) { s.groups[0].patch[0].density = std::nan(""); }),
         "density"},
        {"a class id out of its place",
         crafted([](SharedPatchSets& s) { s.groups[1].patch[3].class_id = 7; }), "class id"},
        {"control characters in the console text",
         crafted([](SharedPatchSets& s) { s.console.insert(10, "\x1b]0;owned\x07"); }),
         "console text"},
        {"a FIFO as the entry (was a hang)",
         [&] {
             // mkfifo fails on a path that exists, so the old entry is removed first; the same
             // goes for the link in the next case.
             fs::remove(entry_);
             ASSERT_EQ(0, mkfifo(entry_.c_str(), 0600));
         },
         "FIFO"},
        {"a link to /dev/zero as the entry (grew without end)",
         [&] {
             fs::remove(entry_);
             fs::create_symlink("/dev/zero", entry_);
         },
         "device"},
        {"an entry cut short", [&] { write_bytes(entry_, stored_.substr(0, stored_.size() / 2)); },
         "cut short"},
    };
    // The cases share one path and run in order. Each run leaves a regular entry behind again,
    // which the next case then replaces or overwrites; the last case in particular writes straight
    // to the path where the link to /dev/zero stood.
    for (const Case& c : cases) {
        // Written again for each case, so that a change found below belongs to this case.
        write_bytes(victim, "the user's own file\n");
        c.make();
        const Run r = run_once();
        EXPECT_EQ(exit_complete, r.status) << " in case " << c.caption;
        const std::vector<std::string> warnings = warning_lines(r.errors);
        // One refusal gives one warning, and the lines below need warnings[0] to exist.
        ASSERT_EQ(1u, warnings.size()) << r.errors << " in case " << c.caption;
        EXPECT_NE(std::string::npos, warnings[0].find(entry_.string()))
            << warnings[0] << " in case " << c.caption;
        EXPECT_NE(std::string::npos, warnings[0].find(c.cause))
            << warnings[0] << " in case " << c.caption;
        EXPECT_EQ(cold_.console, r.console) << " in case " << c.caption;
        // Compared inside EXPECT_TRUE, so that a failure does not print whole binary files.
        EXPECT_TRUE(cold_.files == r.files) << "the files differ in case " << c.caption;
        EXPECT_TRUE(read_bytes(victim) == "the user's own file\n")
            << "a file outside the result folder was written in case " << c.caption;
        // The new entry must equal the cold run's byte for byte, so nothing of the crafted one is
        // left in it.
        EXPECT_TRUE(stored_ == read_bytes(entry_))
            << "the entry is not made again in case " << c.caption;
    }
    // The entry made again is used as it stands, without a word.
    const ino_t made_again = inode_of(entry_);
    const Run warm = run_once();
    EXPECT_TRUE(warning_lines(warm.errors).empty()) << warm.errors;
    EXPECT_EQ(made_again, inode_of(entry_));
    EXPECT_EQ(cold_.console, warm.console);
    EXPECT_TRUE(cold_.files == warm.files);
}

// A cache folder others may write to is left alone: one warning, the sets
// are made as without a cache, and nothing is stored there.
TEST_F(PatchSetCacheRun, AFolderOthersMayWriteToIsNotUsed)
{
    const fs::path cache = dir_.path() / "shared";
    fs::create_directory(cache);
    // The mode is set separately because the umask could take the write bits away when the folder
    // is made.
    ASSERT_EQ(0, chmod(cache.c_str(), 0777));
    Environment env;
    env.set("OMBRILA_CACHE", nullptr);
    env.set("OMBRILA_CACHE_DIR", cache.c_str());
    copy_picture("astronaut_32.png");
    write_para("data_path ./\nImage_name astronaut_32.png\nscale_nums 1\niter_num 0\n"
               "random_seed 2\n");
    int status = -1;
    std::string errors;
    run(status, JobInspector(), &errors);
    EXPECT_EQ(exit_complete, status);
    const std::vector<std::string> warnings = warning_lines(errors);
    ASSERT_EQ(1u, warnings.size()) << errors;
    // The warning gives the folder's path together with the reason, so the user can tell which
    // folder is meant.
    EXPECT_NE(std::string::npos, warnings[0].find(cache.string() + " may be written by other"))
        << warnings[0];
    // The folder was made above, so an empty list here really means that nothing was stored, not
    // that the folder is missing.
    EXPECT_TRUE(entries_in(cache).empty());
}

} // namespace
