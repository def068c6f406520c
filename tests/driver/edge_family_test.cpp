// Tile families other than the built-in one: the names they give, the
// patch-set cache key, the command line and whole runs.
#include "driver/command_line.h"
#include "driver/patch_set_cache.h"
#include "driver/result_names.h"
#include "tiles/source_tile.h"
#include "tiles/tile_render.h"
#include "tiles/tile_rotation.h"

#include "command_words.h"
#include "run_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Leaves the remaining settings at their defaults, so the names expected below depend on those
// defaults as well. The picture name supplies the astronaut_100 stem of the result folder.
RunParameters family(const std::vector<double>& centres, const std::vector<double>& widths)
{
    RunParameters settings;
    settings.Image_name = "astronaut_100.png";
    settings.edge_centres = centres;
    settings.edge_widths = widths;
    return settings;
}

TEST(EdgeFamilyNames, PatchDataFileAndFolderShowAFamilyOtherThanTheBuiltIn)
{
    // The folder name up to where a family suffix would begin, for 3 scales without refinement.
    // The case with 2 scales and free refinement spells out its own, because the scale count sits
    // inside this text and "_free" comes before the suffix.
    const std::string base = "result/astronaut_100_0.15_3(3)_(0.90,0.10)_dif11";
    struct Case {
        std::vector<double> centres, widths;
        int scale_nums;
        RefineMode refine;
        std::string patch_file, folder;
    };
    // The file name lists the widths even for the built-in family, whereas the folder gains a
    // suffix only for another family. Centres appear in either name only when they are not the
    // single 0.5, and a folder that names centres names the widths too, even when those are the
    // built-in 0.10, 0.26 and 0.58.
    const Case cases[] = {
        {{0.5}, {0.1, 0.26, 0.58}, 3, RefineMode::off, "3_scale_patch_data_0.10_0.26_0.58.txt", base + "/"},
        {{0.5}, {0.05, 0.1, 0.26, 0.58}, 3, RefineMode::off, "3_scale_patch_data_0.05_0.10_0.26_0.58.txt",
         base + "_widths_0.05_0.10_0.26_0.58/"},
        {{0.5}, {0.02, 0.1, 0.26, 0.58}, 2, RefineMode::free, "2_scale_patch_data_0.02_0.10_0.26_0.58.txt",
         "result/astronaut_100_0.15_2(3)_(0.90,0.10)_dif11_free_widths_0.02_0.10_0.26_0.58/"},
        {{0.3, 0.7}, {0.1, 0.26}, 3, RefineMode::off, "3_scale_patch_data_0.10_0.26_centres_0.30_0.70.txt",
         base + "_widths_0.10_0.26_centres_0.30_0.70/"},
        // Only the centre differs from the built-in family.
        {{0.45}, {0.1, 0.26, 0.58}, 3, RefineMode::off, "3_scale_patch_data_0.10_0.26_0.58_centres_0.45.txt",
         base + "_widths_0.10_0.26_0.58_centres_0.45/"},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so no scale count or refine mode is carried over from the case
        // before.
        RunParameters settings = family(c.centres, c.widths);
        settings.scale_nums = c.scale_nums;
        settings.refine = c.refine;
        EXPECT_EQ(c.patch_file, build_patch_file_name(settings));
        EXPECT_EQ(c.folder, build_result_folder(settings, "result"));
    }
}

// The key of the patch sets a fresh 3-scale run with the family gets.
std::string key_for(const std::vector<double>& centres, const std::vector<double>& widths)
{
    // Swallows the progress text of the builders, which no test here reads.
    std::ostringstream silent;
    const std::vector<BoundaryEdge> edges = build_edge_set(centres, widths, silent);
    std::vector<SourceTile> tiles = generate_tile_set(edges, silent);
    // The key is made from the tiles themselves, so their ink has to be measured before
    // patch_set_key gets them.
    for (SourceTile& tile : tiles)
        tile.ink = measure_ink(tile, silent);
    const auto workspace = make_workspace(3);
    // Everything but the tiles, the edges and the rotation maps is the same in each call, and the
    // workspace is new. Two keys can therefore differ only through the family.
    return patch_set_key(7, *workspace, OutputSet::all, tiles, edges, rotation_maps(tiles).tiles);
}

TEST(EdgeFamilyCacheKey, DiffersBetweenFamiliesAndIsEqualForEqualTables)
{
    const std::string built_in = key_for({0.5}, {0.1, 0.26, 0.58});
    // Two empty keys would be equal as well, so the comparisons below mean something only after
    // this holds.
    ASSERT_FALSE(built_in.empty());
    // One centre times three widths gives 3 edges, and 3 to the fourth power times 9 is 729 tiles.
    // With four widths the same sum is 256 x 9 = 2304.
    EXPECT_NE(std::string::npos, built_in.find("tiles 729 3 "));
    EXPECT_EQ(built_in, key_for({0.5}, {0.1, 0.26, 0.58}));
    const std::string four = key_for({0.5}, {0.05, 0.1, 0.26, 0.58});
    EXPECT_NE(std::string::npos, four.find("tiles 2304 4 "));
    EXPECT_EQ(four, key_for({0.5}, {0.05, 0.1, 0.26, 0.58}));
    // As many edges and tiles, other segments.
    const std::string other_width = key_for({0.5}, {0.02, 0.1, 0.26, 0.58});
    const std::string other_centre = key_for({0.45}, {0.1, 0.26, 0.58});
    for (const std::string& other : {four, other_width, other_centre})
        EXPECT_NE(built_in, other);
    // Both families have 4 edges and 2304 tiles and differ only in the first width, 0.05 against
    // 0.02, so the counts alone could not tell these keys apart.
    EXPECT_NE(four, other_width);
}

using EdgeFamilyRun = RunJob;

// A bad table or family on the command line or in the settings file ends
// the run before it starts, with status 2 and one line saying why.
TEST_F(EdgeFamilyRun, TheCommandLineRefusesABadTableOrFamily)
{
    // The unnamed stream is closed at the end of the statement, so the file is complete before
    // parse_words opens it.
    std::ofstream("centres.txt") << "edge_centres 0.1\n";
    std::ofstream("typo.txt") << "iter_num 1\nedge_widths 0.1;0.2\n";
    // Ends the errors about a single option or its value. Errors about the family as a whole, and
    // those found in a settings file, come without it.
    const std::string usage = "\nUsage: Ombrila [options] [PICTURE ...]; Ombrila --help lists them.\n";
    const std::string takes = "takes numbers above 0 and at most 1 joined by commas, no spaces (0.05,0.1,0.26), not ";
    struct Case {
        std::vector<const char*> words;
        std::string error;  // "" for a run
    };
    // A segment reaches half its width to either side of its centre: 0.26 at 0.1 spans 0.1 - 0.13
    // = -0.03 to 0.23 and is refused, while 0.2 at 0.1 spans exactly 0 to 0.2 and is accepted.
    // Edges are centres times widths, so 2 x 2 = 4 passes and 2 x 4 = 8 exceeds the limit of 6.
    const Case cases[] = {
        {{"--edge-widths", "0.58,0.05,0.1,0.26", "p.png"}, ""},
        {{"--set", "edge_centres=0.3,0.7", "--edge-widths", "0.1,0.26", "p.png"}, ""},
        {{"--edge-widths", "0.1,1.5", "p.png"}, "Ombrila: --edge-widths " + takes + "0.1,1.5" + usage},
        {{"--edge-widths", "-0.1", "p.png"}, "Ombrila: --edge-widths " + takes + "-0.1" + usage},
        {{"--edge-widths", "0.1, 0.2", "p.png"}, "Ombrila: --edge-widths " + takes + "0.1, 0.2" + usage},
        {{"--edge-widths"},
         "Ombrila: --edge-widths needs a value: edge widths above 0 and at most 1 joined by commas, e.g. "
         "0.05,0.1,0.26,0.58" + usage},
        {{"--edge-widths", "0.1", "--edge-widths", "0.2"},
         "Ombrila: --edge-widths is given 2 times (0.1, 0.2); give it once" + usage},
        {{"--set", "edge_widths=0.1,0.1"},
         "Ombrila: --set edge_widths=0.1,0.1: edge_widths takes each value once, two decimals apart (0.1 and 0.1 "
         "both show as 0.10), not 0.1,0.1" + usage},
        {{"--set", "edge_centres=0.3,0.7", "--edge-widths", "0.05,0.1,0.26,0.58"},
         "Ombrila: edge_centres and edge_widths make 2 x 4 = 8 edges; a tile family has at most 6\n"},
        {{"--set", "edge_centres=0.1"},
         "Ombrila: edge_widths 0.26 at edge_centres 0.1 reaches past the side (-0.03 to 0.23); every segment "
         "must lie within 0 to 1\n"},
        // The file's centre with the widths in force after the command line.
        {{"-c", "centres.txt", "--edge-widths", "0.2"}, ""},
        {{"-c", "centres.txt"},
         "Ombrila: edge_widths 0.26 at edge_centres 0.1 reaches past the side (-0.03 to 0.23); every segment "
         "must lie within 0 to 1\n"},
        {{"-c", "typo.txt"}, "Ombrila: typo.txt line 2: edge_widths " + takes + "0.1;0.2\n"},
    };
    for (const Case& c : cases) {
        // The words joined again, to show in a failure which command line it was.
        std::string words;
        for (const char* word : c.words)
            words += std::string(" ") + word;
        const CommandLine line = parse_words(c.words);
        EXPECT_EQ(c.error, line.error) << words;
        // An error and a run exclude each other: either the text is empty, run is true and the
        // status 0, or there is a text, run is false and the status is exit_usage.
        EXPECT_EQ(c.error.empty(), line.run) << words;
        EXPECT_EQ(c.error.empty() ? 0 : exit_usage, line.status) << words;
    }
    const CommandLine line = parse_words({"--edge-widths", "0.58,0.05,0.1,0.26", "--set", "iter_num=1", "p.png"});
    // Overrides have the form of settings-file lines, a name, a space and the value. The --set one
    // comes first here although it was given last, and the widths keep the order they were typed
    // in.
    EXPECT_EQ((std::vector<std::string>{"iter_num 1", "edge_widths 0.58,0.05,0.1,0.26"}), line.job.overrides);
}

// Sets a variable of the environment while it lives.
class ScopedVariable {
public:
    // The old value is copied before the change, because setenv and unsetenv may invalidate what
    // getenv returned. A null value removes the variable.
    ScopedVariable(const char* name, const char* value) : name_(name)
    {
        if (const char* old = getenv(name))
            old_ = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // A variable that did not exist before is removed again; setting it to "" would leave it
    // present.
    ~ScopedVariable()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object, as a string literal does.
    const char* name_;
    std::optional<std::string> old_;
};

// The console.txt of a run without its timing lines (those end in " s ").
std::string console_without_times(const fs::path& folder)
{
    std::istringstream lines(read_file(folder / "console.txt"));
    std::string kept;
    // The length is tested first: for a line under three characters size() - 3 would wrap round
    // and compare would throw.
    for (std::string line; std::getline(lines, line);)
        if (line.size() < 3 || line.compare(line.size() - 3, 3, " s ") != 0)
            kept += line + '\n';
    return kept;
}

// Four widths end to end, from the command line (cold, then warm from the
// cache entry the first run stored) and from para.txt.
TEST_F(EdgeFamilyRun, FourWidthsRunFromTheCommandLineAndFromParaTxt)
{
    // Removes a switch inherited from the environment, which could otherwise turn the cache off
    // and leave no entry to count.
    const ScopedVariable no_switch("OMBRILA_CACHE", nullptr);
    // The temporary path string dies with this declaration, which is enough because setenv copies
    // the value.
    const ScopedVariable cache("OMBRILA_CACHE_DIR", (dir_.path() / "cache").c_str());
    copy_picture("astronaut_32.png");
    const std::string folder_start = "astronaut_32_0.15_3(3)_(0.90,0.10)_dif11_widths_0.05_0.10_0.26_0.58_";
    const std::string patch_file = "3_scale_patch_data_0.05_0.10_0.26_0.58.txt";

    std::string consoles[2];
    // Both sets gather over the two runs. One path and one inode at the end mean that the second
    // run neither added an entry nor replaced the first one.
    std::set<fs::path> entries;
    std::set<ino_t> inodes;
    for (std::string& console : consoles) {
        // Clears the previous run's output, so that only_result_folder finds the folder of this
        // run alone.
        fs::remove_all(dir_.path() / "result");
        const CommandLine line =
            parse_words({"-s", "7", "-q", "--edge-widths", "0.05,0.1,0.26,0.58", "astronaut_32.png"});
        ASSERT_TRUE(line.run) << line.error;
        int status = -1;
        const std::string errors = run_with_errors(line.job, status);
        ASSERT_EQ(exit_complete, status) << errors;
        EXPECT_EQ(std::string::npos, errors.find("Warning")) << errors;
        const fs::path folder = only_result_folder();
        // rfind from position 0 can match only at the very start, so the result 0 means the name
        // begins with folder_start; more text follows its last underscore.
        EXPECT_EQ(0u, folder.filename().string().rfind(folder_start, 0)) << folder;
        EXPECT_TRUE(fs::is_regular_file(folder / patch_file));
        console = console_without_times(folder);
        EXPECT_NE(std::string::npos, console.find("The number of boundary conditions: 4\n"));
        EXPECT_NE(std::string::npos, console.find("Total number of tiles:2304\n"));
        EXPECT_NE(std::string::npos, read_file(folder / "summary.json").find("\"edge_widths\": [\n"));
        for (const auto& entry : fs::directory_iterator(dir_.path() / "cache")) {
            struct stat facts {};
            ASSERT_EQ(0, stat(entry.path().c_str(), &facts));
            entries.insert(entry.path());
            inodes.insert(facts.st_ino);
        }
    }
    // The warm run took the four-edge entry the cold one stored (a stored
    // entry would be a new file) and repeated its text.
    EXPECT_EQ(consoles[0], consoles[1]);
    EXPECT_EQ(1u, entries.size());
    EXPECT_EQ(1u, inodes.size());

    fs::remove_all(dir_.path() / "result");
    // The same picture, seed and widths as on the command line. The cache variables still hold, so
    // the entry of the first two runs is there for this one too.
    write_para("data_path ./\nImage_name astronaut_32.png\nrandom_seed 7\nedge_widths 0.05,0.1,0.26,0.58\n");
    int status = -1;
    std::string errors;
    const std::string console = run(status, JobInspector(), &errors);
    ASSERT_EQ(exit_complete, status) << errors;
    EXPECT_EQ("", errors);
    const fs::path folder = only_result_folder();
    EXPECT_EQ(0u, folder.filename().string().rfind(folder_start, 0)) << folder;
    EXPECT_TRUE(fs::is_regular_file(folder / patch_file));
    EXPECT_NE(std::string::npos, console.find("Total number of tiles:2304\n"));
}

} // namespace
