// The patch-set cache: its record form, its folder of entries, and whole
// runs served from it.
#include "io/cache_folder.h"
#include "patch_set_record.h"
#include "run_fixture.h"
#include "../support/result_files.h"

#include <sys/stat.h>

#include <cstring>
#include <thread>

namespace {

// Sets environment variables for one test and restores them after it.
class Environment {
public:
    // Notes the present state before changing it. The old value is copied into a string because
    // the pointer from getenv may not survive the next setenv. A null value unsets the variable.
    void set(const char* name, const char* value)
    {
        const char* old = getenv(name);
        saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Undoes the changes from the last to the first. A variable set twice, such as OMBRILA_CACHE
    // to off and then to unset, goes back to off first and ends with the value it had before the
    // test.
    ~Environment()
    {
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
        // Tells a variable that was unset from one that was set to an empty text; the saved value
        // is empty in both cases.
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
    sets.made = true;
    PatchGroup enumerated = make_group(2);
    enumerate_sequences(enumerated, 3);
    enumerated.choose_sq = {{0, 1}, {2, 2}};
    Patch p;
    p.rows = 2;
    p.cols = 2;
    p.tile[0][0] = 1234;
    p.tile[1][1] = 81;
    p.tile[9][9] = -7;
    p.side[patch_left] = 3;
    p.side[patch_right] = 8;
    // The sum differs from 0.3 in its last bits, so a record that kept a rounded decimal would be
    // caught.
    p.density = 0.1 + 0.2;
    p.use_count = 5;
    p.class_id = 2;
    p.index = 1;
    // Both lists hold the same two patches in opposite order, so a record that swaps them shows.
    enumerated.patch = {p, Patch()};
    enumerated.patch1 = {Patch(), p};
    enumerated.used_number = 17;
    enumerated.total_classes_num = 4;
    // Negative and very large numbers are mixed with small ones, so a field stored too narrow or
    // without its sign does not survive.
    enumerated.class_ids = {-1, 0, 2, 1 << 30};
    enumerated.class_times = {{0, 3}, {2, -1}};
    enumerated.patch_times = {{1, 1}, {70000, 9}};
    PatchGroup odd = make_group(4);
    odd.side_choices_lr = 7;
    odd.side_choices_tb = 1;
    odd.sq = {{0, 0, 0, 0}, {1, 2, 1, 2}};
    odd.sq_index = {{{1, 2, 1, 2}, 0}, {{5, 5, 5, 5}, 9}};
    sets.groups = {make_group(1), enumerated, odd};
    // Negative zero equals zero under ==, which is why the comparison of these values goes by
    // their bytes. The second list is empty to cover a count of zero.
    sets.sort_density = {{{0.25, 1.0 / 3, -0.0}, 1}, {{}, 3}};
    sets.density_situ = {{1e-300, 2.5}, {}};
    // The explicit length is needed: without it the string would end at the zero byte in the
    // middle.
    sets.console = std::string("Compute Tms set!\n\0binary\xff", 26);
    sets.files = {{"intial_set2.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10)}, {"empty", ""}};
    return sets;
}

void expect_same_patch(const Patch& a, const Patch& b, const std::string& where)
{
    EXPECT_EQ(a.rows, b.rows) << where;
    EXPECT_EQ(a.cols, b.cols) << where;
    // Goes over the full capacity and not just rows by cols, since the sample sets a tile outside
    // its 2 by 2 patch.
    for (int r = 0; r < patch_capacity; ++r)
        for (int c = 0; c < patch_capacity; ++c)
            EXPECT_EQ(a.tile[r][c], b.tile[r][c]) << where << " tile " << r << "," << c;
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(a.side[s], b.side[s]) << where << " side " << s;
    // Compares the bits, so a change in the sign of zero or in the last digit counts as a
    // difference.
    EXPECT_EQ(std::memcmp(&a.density, &b.density, sizeof a.density), 0) << where;
    EXPECT_EQ(a.use_count, b.use_count) << where;
    EXPECT_EQ(a.class_id, b.class_id) << where;
    EXPECT_EQ(a.index, b.index) << where;
}

// Each size is asserted before the loop that indexes both lists. In a helper such an assertion
// leaves only the helper; the calling test goes on.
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
    // Plain == is enough here, because the sample has no negative zero in this field.
    EXPECT_EQ(a.density_situ, b.density_situ);
    EXPECT_EQ(a.console, b.console);
    EXPECT_EQ(a.files, b.files);
}

TEST(PatchSetRecord, EveryFieldComesBackAndAnythingElseIsRefused)
{
    const SharedPatchSets sets = sample_sets();
    const std::string bytes = encode_patch_sets(sets, "key A");
    const std::optional<SharedPatchSets> back = decode_patch_sets(bytes, "key A");
    ASSERT_TRUE(back.has_value());
    expect_same_sets(sets, *back);

    // The record carries its key, so intact bytes asked for under another key are a miss and never
    // the wrong sets.
    EXPECT_FALSE(decode_patch_sets(bytes, "key B").has_value());
    // Cut anywhere, or with bytes after its end, it is no record.
    for (size_t length = 0; length < bytes.size(); ++length)
        ASSERT_FALSE(decode_patch_sets(bytes.substr(0, length), "key A").has_value()) << length;
    EXPECT_FALSE(decode_patch_sets(bytes + '\0', "key A").has_value());
    // A count far beyond the bytes left is refused before anything is made.
    std::string huge = encode_patch_sets(SharedPatchSets(), "k");
    // This position depends on the record's layout and on the key being one letter long; a change
    // to either has to move it.
    huge[2] = '\xff';
    huge.insert(3, "\xff\xff\xff\x0f");
    EXPECT_FALSE(decode_patch_sets(huge, "k").has_value());
}

TEST(CacheFolder, TheFolderFollowsTheEnvironment)
{
    // A null pointer leaves the variable unset and "" sets it to an empty text, which the cases
    // tell apart. An empty expected folder means that no cache is used.
    struct Case {
        const char* caption;
        const char* cache;
        const char* own;
        const char* xdg;
        const char* home;
        std::string expected;
    };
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
        // Made anew in each pass, so its destructor restores the variables before the next case
        // and no case sees the values of the one before.
        Environment env;
        env.set("OMBRILA_CACHE", c.cache);
        env.set("OMBRILA_CACHE_DIR", c.own);
        env.set("XDG_CACHE_HOME", c.xdg);
        env.set("HOME", c.home);
        EXPECT_EQ(c.expected, cache_folder()) << " in case " << c.caption;
    }
}

// Returns the bytes unchanged, or an empty string when the file cannot be opened.
std::string read_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_bytes(const fs::path& path, const std::string& bytes)
{
    // The temporary stream closes at the end of the statement, so the bytes are in the file on
    // return. An existing file is overwritten in place and keeps its inode, which the warm run
    // test relies on.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(CacheFolder, DamagedEntriesAreIgnoredAndReplaced)
{
    TempDir dir;
    // Neither folder exists yet, so the first write has to create the whole path.
    const std::string folder = (dir.path() / "made" / "here").string();
    const std::string payload(5000, 'p');
    ASSERT_TRUE(write_cache_entry(folder, "abc", payload));
    const fs::path entry = fs::path(folder) / "abc.entry";
    // "none" stands in for a miss and can't equal the payload, so a miss fails the comparison
    // without touching an empty optional.
    ASSERT_EQ(payload, read_cache_entry(folder, "abc").value_or("none"));
    EXPECT_FALSE(read_cache_entry(folder, "other").has_value());
    const std::string whole = read_bytes(entry);

    struct Case {
        const char* caption;
        std::string bytes;
    };
    std::string flipped = whole;
    flipped[whole.size() / 2] ^= 1;
    std::string wrong_length = whole;
    // The payload stays whole here; only the stored length disagrees with it.
    wrong_length[16] ^= 1;
    std::string wrong_magic = whole;
    wrong_magic[0] = 'X';
    const std::vector<Case> cases = {
        {"one payload bit changed", flipped},
        {"cut short", whole.substr(0, whole.size() - 1)},
        {"cut inside the header", whole.substr(0, 20)},
        {"empty", ""},
        {"longer", whole + "x"},
        {"length field changed", wrong_length},
        {"another format", wrong_magic},
    };
    // Each pass puts a damaged file in place, expects a miss and then stores the payload again.
    // That last write shows that a bad entry does not block its replacement.
    for (const Case& c : cases) {
        write_bytes(entry, c.bytes);
        EXPECT_FALSE(read_cache_entry(folder, "abc").has_value()) << " in case " << c.caption;
        ASSERT_TRUE(write_cache_entry(folder, "abc", payload));
        EXPECT_EQ(payload, read_cache_entry(folder, "abc").value_or("none"))
            << " in case " << c.caption;
    }
    // An entry that cannot be read is a miss too.
    fs::remove(entry);
    // A folder under the entry's name can't be read as a file even by root, for whom a removed
    // read permission would change nothing.
    fs::create_directory(entry);
    EXPECT_FALSE(read_cache_entry(folder, "abc").has_value());
}

TEST(CacheFolder, ParallelWritersOfOneEntryAllSucceedAndLeaveNoTemporaryFile)
{
    TempDir dir;
    const std::string folder = dir.path().string();
    // 3 MiB, large enough that the eight writers are likely to overlap.
    const std::string payload(3 << 20, 'z');
    // Each thread adds to its own int, so no lock is needed. A vector<bool> packs its elements
    // into shared bytes and would be a data race.
    std::vector<int> stored(8, 0);
    std::vector<std::thread> writers;
    // The index is captured by value, because the loop changes it while the threads already run.
    for (size_t i = 0; i < stored.size(); ++i)
        writers.emplace_back([&, i] {
            for (int round = 0; round < 5; ++round)
                stored[i] += write_cache_entry(folder, "same", payload) ? 1 : 0;
        });
    // The counts and the folder are looked at only after all writers have ended.
    for (std::thread& writer : writers)
        writer.join();
    for (size_t i = 0; i < stored.size(); ++i)
        EXPECT_EQ(5, stored[i]) << "writer " << i;
    EXPECT_EQ(payload, read_cache_entry(folder, "same").value_or("none"));
    std::vector<std::string> names;
    for (const auto& file : fs::directory_iterator(folder))
        names.push_back(file.path().filename().string());
    // Comparing the full list of names finds leftovers whatever they are called.
    EXPECT_EQ(std::vector<std::string>{"same.entry"}, names);
}

TEST(CacheFolder, TheLeastRecentlyUsedEntriesGoBeyondTheLimits)
{
    TempDir dir;
    const std::string folder = dir.path().string();
    // Moves an entry's file time back by the given minutes; a negative number puts it in the
    // future. Explicit times spare the test from waiting and from coarse file clocks.
    const auto age = [&](const std::string& name, int minutes) {
        fs::last_write_time(fs::path(folder) / (name + ".entry"),
                            fs::file_time_type::clock::now() - std::chrono::minutes(minutes));
    };
    CacheLimits limits;
    limits.entries = 3;
    for (const char* name : {"a", "b", "c"})
        ASSERT_TRUE(write_cache_entry(folder, name, "x", limits));
    age("a", 30);
    age("b", 20);
    age("c", 10);
    ASSERT_TRUE(read_cache_entry(folder, "a").has_value());  // now the newest
    // The fourth entry exceeds the limit of three. Reading a has renewed its time, so b, at 20
    // minutes, is now the oldest and goes, while c, at 10 minutes, stays.
    ASSERT_TRUE(write_cache_entry(folder, "d", "x", limits));
    EXPECT_TRUE(read_cache_entry(folder, "a").has_value());
    EXPECT_FALSE(read_cache_entry(folder, "b").has_value());
    EXPECT_TRUE(read_cache_entry(folder, "c").has_value());

    // The size limit counts from the newest; the newest stays even alone over it.
    // The entry just written is the newest even when the others' file times
    // are not older (coarse file times give several writes one time).
    for (const char* name : {"a", "c", "d"})
        age(name, -5);
    // A high count limit takes that rule out of play, so what goes now goes because of the size.
    // The new entry has 2000 bytes against a limit of 1000, and the other three lie five minutes
    // in the future, so by file time alone it would rank as the oldest.
    limits.entries = 64;
    limits.bytes = 1000;
    ASSERT_TRUE(write_cache_entry(folder, "big", std::string(2000, 'b'), limits));
    EXPECT_TRUE(read_cache_entry(folder, "big").has_value());
    for (const char* gone : {"a", "c", "d"})
        EXPECT_FALSE(read_cache_entry(folder, gone).has_value()) << gone;

    // A temporary file of a run that ended mid-write goes after an hour.
    const fs::path stale = fs::path(folder) / "e.tmp.1.2";
    // Just written, so it may belong to a run that is still storing its entry and has to stay.
    const fs::path fresh = fs::path(folder) / "f.tmp.1.3";
    write_bytes(stale, "half");
    write_bytes(fresh, "half");
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(2));
    // The clearing happens as part of a write, here one for a different entry than the two
    // temporary files name.
    ASSERT_TRUE(write_cache_entry(folder, "big", "y", limits));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(fresh));
}

using PatchSetCacheRun = RunJob;

// The console without its timing lines (those end in " s ").
std::string without_times(const std::string& console)
{
    std::istringstream lines(console);
    std::string kept;
    // The length test comes first because size() - 3 would wrap around for a shorter line and make
    // compare throw. Each kept line gets a newline, even a last one that had none.
    for (std::string line; std::getline(lines, line);)
        if (line.size() < 3 || line.compare(line.size() - 3, 3, " s ") != 0)
            kept += line + '\n';
    return kept;
}

// A stored entry is a new file (renamed into place); a used one keeps its
// inode.
ino_t inode_of(const fs::path& path)
{
    // The struct keyword is needed because stat is also the name of the function. A missing file
    // gives 0.
    struct stat facts {};
    return stat(path.c_str(), &facts) == 0 ? facts.st_ino : 0;
}

// Lists every file and not just finished entries, so a leftover temporary file would raise the
// count. The check for the folder matters because iterating over a missing one throws, and a run
// without the cache may never create it.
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
    // Unset here so that a value from the surrounding shell can't turn the cache off and make the
    // test fail.
    env.set("OMBRILA_CACHE", nullptr);
    env.set("OMBRILA_CACHE_DIR", cache.c_str());
    copy_picture("astronaut_32.png");
    write_para("data_path ./\nImage_name astronaut_32.png\nscale_nums 2\niter_num 0\n"
               "random_seed 5\n");
    // One full run from a fresh state. The old result folder has to go first, so that the only
    // folder found afterwards is the one this run made. The status starts at -1, so a run that
    // never sets it does not pass as complete.
    const auto run_once = [&](std::string& console) {
        reset_run_state();
        fs::remove_all(dir_.path() / "result");
        int status = -1;
        console = without_times(run(status));
        EXPECT_EQ(exit_complete, status);
        return result_files(only_result_folder());
    };
    std::string cold_console;
    const auto cold = run_once(cold_console);
    const std::vector<fs::path> entries = entries_in(cache);
    ASSERT_EQ(1u, entries.size());
    const std::string entry = read_bytes(entries[0]);
    // This text belongs to the making of the sets. Finding it in the cold run gives the later
    // comparison its point: the warm run must print it too, although it makes no sets.
    EXPECT_NE(std::string::npos, cold_console.find("Compute Tms set!"));

    // Served from the cache: the entry is read, not written again.
    fs::last_write_time(entries[0], fs::file_time_type::clock::now() - std::chrono::hours(1));
    // Read back instead of computed, since the file system may store the time more coarsely than
    // it was given. The hour's distance leaves no doubt when the warm run renews it.
    const auto written = fs::last_write_time(entries[0]);
    const ino_t stored = inode_of(entries[0]);
    std::string warm_console;
    const auto warm = run_once(warm_console);
    EXPECT_EQ(cold_console, warm_console);
    // Guards the comparison below, which two empty results would also pass.
    EXPECT_GT(cold.size(), 20u);
    // Compared inside EXPECT_TRUE so that a failure does not print the contents of every file.
    EXPECT_TRUE(cold == warm) << "the warm run's files differ";
    EXPECT_EQ(stored, inode_of(entries[0]));
    EXPECT_GT(fs::last_write_time(entries[0]), written);  // marked as used

    // A damaged entry is not trusted: the sets are made again and stored.
    std::string damaged = entry;
    // Flips a single bit and keeps the size, so checking the length alone would not notice it.
    damaged[damaged.size() - 100] ^= 0x20;
    write_bytes(entries[0], damaged);
    std::string again_console;
    const auto again = run_once(again_console);
    EXPECT_EQ(cold_console, again_console);
    EXPECT_TRUE(cold == again) << "the run after a damaged entry differs";
    // Writing the damaged bytes above kept the inode, so a new one can only come from the run
    // storing its entry again.
    EXPECT_NE(stored, inode_of(entries[0]));
    // The same settings give the same bytes, so nothing that varies between runs, such as a time,
    // may enter the record.
    EXPECT_EQ(entry, read_bytes(entries[0]));
}

TEST_F(PatchSetCacheRun, TheOptionAndTheVariableKeepRunsAwayFromTheCache)
{
    const fs::path cache = dir_.path() / "cache";
    Environment env;
    env.set("OMBRILA_CACHE_DIR", cache.c_str());
    copy_picture("astronaut_32.png");
    JobSettings job;
    job.overrides = {"scale_nums 1", "iter_num 0", "random_seed 3"};
    job.pause = false;
    job.pictures = {"astronaut_32.png"};
    job.outputs = OutputSet::essential;
    int status = -1;

    // The variable alone is tested first: the job's own cache option is still at its default,
    // which is on.
    env.set("OMBRILA_CACHE", "off");
    run_with_errors(job, status);
    ASSERT_EQ(exit_complete, status);
    EXPECT_TRUE(entries_in(cache).empty());

    env.set("OMBRILA_CACHE", nullptr);
    // Now the other way round: the variable is unset and only the option keeps the run from
    // storing an entry.
    job.patch_cache = false;
    reset_run_state();
    run_with_errors(job, status);
    ASSERT_EQ(exit_complete, status);
    EXPECT_TRUE(entries_in(cache).empty());

    // The control run. With both switches open the same job does store an entry, so the empty
    // folder before was due to the switches and not to a job that is never cached.
    job.patch_cache = true;
    reset_run_state();
    run_with_errors(job, status);
    ASSERT_EQ(exit_complete, status);
    EXPECT_EQ(1u, entries_in(cache).size());
}

} // namespace
