// Reading Ombrila's command line.
#include "command_line.h"
#include "setup/run_parameters.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Builds an argument list as main would get it, with the program name first. The words come in by
// value, so the insert changes a copy. The pointer array ends with this call, while the literals
// it points to last for the whole program. The flag tells the parser whether it is on a terminal,
// so the results do not depend on where the tests run.
CommandLine parse(std::vector<const char*> words, bool terminal = false)
{
    words.insert(words.begin(), "Ombrila");
    return parse_command_line(static_cast<int>(words.size()), words.data(), terminal);
}

TEST(CommandLine, NoArgumentsIsTheRunOfParaTxt)
{
    const CommandLine line = parse({}, true);
    ASSERT_TRUE(line.run);
    EXPECT_EQ("para.txt", line.job.config);
    EXPECT_TRUE(line.job.pictures.empty());
    EXPECT_TRUE(line.job.overrides.empty());
    EXPECT_EQ("result", line.job.output_root);
    // Pausing goes with the bare start: any of the argument lists checked for it below gives
    // false.
    EXPECT_TRUE(line.job.pause);
    EXPECT_FALSE(line.job.progress);  // not even on a terminal
    EXPECT_FALSE(line.job.quiet);
}

TEST(CommandLine, OptionsAndPictures)
{
    // Values are mixed in among the options on purpose: --seed stands before the second --set, yet
    // its override must come out behind both settings.
    const CommandLine line =
        parse({"--set", "scale_nums=2", "--seed", "7", "--refine", "free", "--set", "box_flags=true", "--output",
               "out/mosaics", "--threads", "2", "--outputs", "essential", "--quiet", "a.png",
               "dir/b.png"},
              true);
    // The streamed error shows why the line was refused, and the assertion stops the test before
    // it checks a job that was not accepted.
    ASSERT_TRUE(line.run) << line.error;
    EXPECT_EQ((std::vector<std::string>{"a.png", "dir/b.png"}), line.job.pictures);
    // --set in order, then the seed and the refinement, all read after the settings file.
    EXPECT_EQ((std::vector<std::string>{"scale_nums 2", "box_flags true", "random_seed 7", "refine free"}),
              line.job.overrides);
    EXPECT_EQ("out/mosaics", line.job.output_root);
    EXPECT_EQ(2, line.threads);
    EXPECT_EQ(OutputSet::essential, line.job.outputs);
    EXPECT_TRUE(line.job.quiet);
    EXPECT_FALSE(line.job.pause);
    // --quiet is given as well, so quiet alone does not switch the progress display off.
    EXPECT_TRUE(line.job.progress);  // on a terminal
    EXPECT_FALSE(parse({"a.png"}, false).job.progress);
    // A picture right after a setting is a picture.
    const CommandLine after =
        parse({"--set", "Target_max=0.8", "a.png", "--set", "iter_num=1", "b.png"});
    // --set takes exactly one word, KEY=VALUE, and turns the equals sign into a space, the form a
    // settings file uses. Anything after that word is free to be a picture.
    ASSERT_TRUE(after.run) << after.error;
    EXPECT_EQ((std::vector<std::string>{"a.png", "b.png"}), after.job.pictures);
    EXPECT_EQ((std::vector<std::string>{"Target_max 0.8", "iter_num 1"}), after.job.overrides);
    // An explicit option beats the terminal flag in both directions: progress without a terminal,
    // and none on one.
    EXPECT_TRUE(parse({"--progress", "a.png"}, false).job.progress);
    EXPECT_FALSE(parse({"--no-progress", "a.png"}, true).job.progress);
}

TEST(CommandLine, PictureAndPrintOptions)
{
    const CommandLine none = parse({"a.png"});
    EXPECT_TRUE(none.job.with_arguments);
    // Zero means that the option was not given. It cannot be confused with a real value, since
    // --cells 0 and --tile-mm 0 are both refused below.
    EXPECT_EQ(0, none.job.cells);
    EXPECT_EQ(0.0, none.job.tile_mm);
    EXPECT_FALSE(parse({}).job.with_arguments);
    const CommandLine cells = parse({"--cells", "120", "--tile-mm", "4.5", "a.png"});
    ASSERT_TRUE(cells.run) << cells.error;
    EXPECT_EQ(120, cells.job.cells);
    EXPECT_DOUBLE_EQ(4.5, cells.job.tile_mm);
    // 300 dots per inch: a 75-pixel tile is a quarter inch.
    const CommandLine dpi = parse({"--dpi", "300", "a.png"});
    ASSERT_TRUE(dpi.run) << dpi.error;
    // 75 / 300 = 0.25 inch, and 0.25 * 25.4 = 6.35 mm. The comparison allows for the last bits of
    // rounding in that division.
    EXPECT_DOUBLE_EQ(6.35, dpi.job.tile_mm);
}

// A refusal has a fixed form: no run, the usage status, one line that names the fault and one that
// points to the help. The values probe the edges: 501 cells is one above the limit of 500 that the
// help states, and 0,8 starts with a readable number but must be taken as a whole.
TEST(CommandLine, BadOptionsAndValuesAreRefusedWithOneLineAndTheUsageHint)
{
    struct Case {
        std::vector<const char*> words;
        const char* says;  // part of the first line
    } cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"--set", "Target_max=0,8"}, "Target_max takes a number, not 0,8"},
        {{"--set", "Target_max=nan"}, "Target_max takes a number, not nan"},
        {{"--set", "iter_num=2.5"}, "iter_num takes a whole number, not 2.5"},
        {{"--set", "box_flags=yes"}, "box_flags takes true or false, not yes"},
        {{"--set", "colour=red"}, "no setting is called colour"},
        {{"--set", "scale_nums"}, "scale_nums is not KEY=VALUE"},
        {{"--seed", "-1x"}, "random_seed takes a whole number, not -1x"},
        {{"--refine", "fast"}, "refine takes off, outline or free, not fast"},
        {{"--set", "refine=Free"}, "refine takes off, outline or free, not Free"},
        {{"--threads", "0"}, "--threads"},
        {{"--outputs", "some"}, "--outputs"},
        {{"--config", "/no/such/file"}, "/no/such/file"},
        {{"--progress", "--no-progress"}, "progress"},
        {{"--cells", "0"}, "--cells"},
        {{"--cells", "501"}, "--cells"},
        {{"--tile-mm", "0"}, "--tile-mm"},
        {{"--tile-mm", "5", "--dpi", "300"}, "excludes"},
        {{"--dpi", "-3"}, "--dpi"},
    };
    for (const Case& c : cases) {
        const CommandLine line = parse(c.words);
        // First and last word only, so the case with both --tile-mm and --dpi is reported as
        // "--tile-mm 300".
        const std::string caption = c.words[0] + std::string(" ") + c.words.back();
        EXPECT_FALSE(line.run) << caption;
        EXPECT_EQ(exit_usage, line.status) << caption;
        // The split at the first newline makes sure that the fault is named in the first line
        // itself and not just somewhere in the text. The assertion is needed because the substr
        // calls below rely on a found position.
        const std::size_t first_end = line.error.find('\n');
        ASSERT_NE(std::string::npos, first_end) << caption;
        EXPECT_NE(std::string::npos, line.error.substr(0, first_end).find(c.says))
            << line.error << " in case " << caption;
        EXPECT_EQ("Usage: Ombrila [options] [PICTURE ...]; Ombrila --help lists them.\n",
                  line.error.substr(first_end + 1))
            << caption;
    }
}

TEST(CommandLine, HelpNamesEveryOptionAndEverySettingWithItsDefault)
{
    const CommandLine line = parse({"--help"});
    EXPECT_FALSE(line.run);
    EXPECT_EQ(0, line.status);
    for (const char* option : {"--config", "--set", "--seed", "--refine", "--output", "--threads", "--outputs",
                               "--quiet", "--progress", "--no-progress", "--version", "PICTURE"})
        EXPECT_NE(std::string::npos, line.output.find(option)) << option;
    // The keys come from the parser's own table, so a new setting without a help entry fails here
    // with no change to this test.
    for (const ParameterKey& key : parameter_keys()) {
        // The newline and two spaces tie the match to the start of an entry, and the space after
        // the name keeps a key from matching a longer one that begins with it.
        const std::size_t at = line.output.find(std::string("\n  ") + key.name + " ");
        ASSERT_NE(std::string::npos, at) << key.name;
        // The entry with its wrapped continuation lines.
        std::size_t end = line.output.find('\n', at + 1);
        // An entry is indented by two spaces and its continuation by at least three, so the entry
        // ends at the first newline not followed by three spaces.
        while (end != std::string::npos && line.output.compare(end + 1, 3, "   ") == 0)
            end = line.output.find('\n', end + 1);
        std::string row = line.output.substr(at + 1, end - at - 1);
        // Each line break and the indent after it become one space, so that a default which was
        // wrapped in the middle is still found as one piece.
        for (std::size_t wrap = row.find('\n'); wrap != std::string::npos; wrap = row.find('\n'))
            row.replace(wrap, row.find_first_not_of(' ', wrap + 1) - wrap, " ");
        EXPECT_NE(std::string::npos, row.find(std::string("(default ") + key.default_text + ")"))
            << row;
    }
    EXPECT_NE(std::string::npos, line.output.find("Exit status"));

    const CommandLine version = parse({"--version"});
    EXPECT_FALSE(version.run);
    EXPECT_EQ(std::string("Ombrila ") + OMBRILA_VERSION_FOR_TESTS + "\n", version.output);
}

} // namespace

TEST(CommandLine, HelpFitsEightyColumnsAndTheShortOptionsWork)
{
    const std::string help = parse({"-h"}).output;
    std::istringstream lines(help);
    // The size is in bytes and without the newline, so a character outside ASCII would count more
    // than once.
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 80u) << line;
    for (const char* part : {"Examples:", "at most 500 x 500", "-o, --output", "-q, --quiet",
                             "-v, --verbose", "-s, --seed", "-j, --threads", "-c, --config",
                             "--summary", "--no-sync", "--no-cache"})
        EXPECT_NE(std::string::npos, help.find(part)) << part;

    // The short forms must land in the same fields as the long ones. --summary takes the next word
    // as its file, which leaves a.png as the picture.
    const CommandLine line = parse({"-q", "-s", "9", "-o", "out", "-j", "3", "--no-sync",
                                    "--no-cache", "--summary", "job.json", "a.png"});
    ASSERT_TRUE(line.run) << line.error;
    EXPECT_TRUE(line.job.quiet);
    EXPECT_EQ((std::vector<std::string>{"random_seed 9"}), line.job.overrides);
    EXPECT_EQ("out", line.job.output_root);
    EXPECT_EQ(3, line.threads);
    EXPECT_FALSE(line.job.sync);
    EXPECT_FALSE(line.job.patch_cache);
    EXPECT_EQ("job.json", line.job.summary);
    EXPECT_TRUE(line.job.with_arguments);
    EXPECT_TRUE(parse({"-v", "a.png"}).job.verbose);
    // Quiet and verbose contradict each other, so the pair is a usage error and neither wins by
    // its position.
    EXPECT_EQ(exit_usage, parse({"-q", "-v", "a.png"}).status);
    EXPECT_EQ(exit_usage, parse({"-c", "/no/such/file", "a.png"}).status);
    // Without arguments nothing is recorded, every file is synced and the
    // cache is used.
    EXPECT_FALSE(parse({}).job.with_arguments);
    EXPECT_TRUE(parse({}).job.sync);
    EXPECT_TRUE(parse({}).job.patch_cache);
    EXPECT_TRUE(parse({"a.png"}).job.patch_cache);
}
