/*
 * Checks how the words of para.txt and the command line's settings turn into a RunParameters, and
 * the exact console text that goes with it. Most tests are tables of cases: a case's text is
 * written to a para.txt in a temporary folder, read_parameters reads it, and the messages and
 * fields are compared with those the case expects. Messages are mostly compared as whole strings,
 * so their wording, their order and the lack of further lines are all fixed here. The last tests
 * call check_setting and check_settings_family, which return the problem as a string, empty when
 * there is none. The number_text functions are tested on their own.
 */
#include "setup/number_text.h"
#include "setup/run_parameters.h"

#include "../support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <sys/stat.h>

namespace {

// Reads `text` as para.txt into `read`; returns the console output with
// the warnings among it, as a run without --quiet shows them.
std::string read_text(const TempDir& dir, const std::string& text, RunParameters& read)
{
    // The name is appended straight to folder(), here and in the tests below, so folder() has to
    // end with its separator for the file to land inside it.
    std::string path = dir.folder() + "para.txt";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read. Binary mode keeps byte order marks and line ends as the case wrote
    // them, and opening truncates the text of the case before.
    std::ofstream(path, std::ios::binary) << text;
    std::ostringstream out;
    // One stream serves as both output and warnings, so the returned text also shows the order in
    // which the two were written. The assignment replaces the whole struct: nothing the caller had
    // set in it survives.
    read = read_parameters(path, {}, out, out);
    return out.str();
}

TEST(ReadParameters, EmptyFileKeepsDefaultsAndPrintsOnlySuccess)
{
    TempDir dir;
    RunParameters params;
    // A value that is neither the default nor in the file. The 3 expected below shows that reading
    // starts from fresh defaults and not from what the caller's struct held.
    params.iter_num = 7;
    std::string out = read_text(dir, "", params);
    EXPECT_EQ("Paramaters Loaded Successfully.\n\n", out);
    // The two fields compared with this object follow the defaults if these change; those compared
    // with literals below pin the default itself.
    RunParameters defaults;
    EXPECT_EQ(defaults.Image_name, params.Image_name);
    EXPECT_EQ(defaults.dynamic_mt, params.dynamic_mt);
    EXPECT_EQ(3, params.scale_nums);
    EXPECT_EQ(3, params.iter_num);
    EXPECT_FALSE(params.error_diffusion);
    EXPECT_TRUE(params.error_diffusion_11);
    EXPECT_FALSE(params.box_flags);
    EXPECT_FALSE(params.has_random_seed);
}

TEST(ReadParameters, MissingFileSaysSoAndKeepsDefaults)
{
    std::ostringstream out;
    std::ostringstream warnings;
    // The override is applied although there is no file, so iter_num becomes 7 while the other
    // settings keep their defaults.
    const RunParameters params =
        read_parameters("/nonexistent/para.txt", {"iter_num 7"}, out, warnings);
    // A missing file is reported on the normal output, not among the warnings, and the success
    // line still follows it.
    EXPECT_EQ("Cannot open load_pare file.\nParamaters Loaded Successfully.\n\n", out.str());
    EXPECT_EQ("", warnings.str());
    EXPECT_EQ(7, params.iter_num);
    EXPECT_EQ(RunParameters().scale_nums, params.scale_nums);
    EXPECT_EQ("./sky.jpg", picture_path(params));
}

TEST(ReadParameters, TokenRules)
{
    TempDir dir;
    struct Case {
        // The caption goes into the failure trace.
        const char* caption;
        const char* text;
        // A plain function pointer: the lambdas in the table convert to it because they capture
        // nothing, so a check can use its argument but no local of the test.
        void (*check)(const RunParameters& params);
    };
    const Case cases[] = {
        {"keys and values share lines in any order",
         "iter_num 5 Image_name cat.png\n  dynamic_mt\n0.2",
         [](const RunParameters& params) {
             // Spaces and line ends separate words alike: dynamic_mt stands at the end of one line
             // and its 0.2 on the next.
             EXPECT_EQ(5, params.iter_num);
             EXPECT_EQ("cat.png", params.Image_name);
             EXPECT_DOUBLE_EQ(0.2, params.dynamic_mt);
         }},
        {"bool only from the exact word true",
         "box_flags TRUE error_diffusion true error_diffusion_11 1",
         [](const RunParameters& params) {
             EXPECT_FALSE(params.box_flags);
             EXPECT_TRUE(params.error_diffusion);
             // The default here is true, so this shows that "1" is stored as false and not merely
             // passed over.
             EXPECT_FALSE(params.error_diffusion_11);
         }},
        {"last value wins", "scale_nums 2 scale_nums 4", [](const RunParameters& params) { EXPECT_EQ(4, params.scale_nums); }},
        {"a value that is a key name is a value", "Image_name dynamic_mt 0.3",
         [](const RunParameters& params) {
             EXPECT_EQ("dynamic_mt", params.Image_name);
             // Image_name takes the next word whatever it is, so dynamic_mt is used up as a file
             // name. The 0.3 then stands where a key is expected and is skipped as an unknown
             // word, which leaves dynamic_mt at its default 0.15.
             EXPECT_DOUBLE_EQ(0.15, params.dynamic_mt);
         }},
        {"unknown word skips itself, then its number is skipped too",
         "colour 7 iter_num 2 Target_max 0.8",
         [](const RunParameters& params) {
             // An unknown key is not known to have a value: "colour" is skipped, then "7" is
             // looked at as a key and skipped as well, and reading is back in step at iter_num.
             EXPECT_EQ(2, params.iter_num);
             EXPECT_DOUBLE_EQ(0.8, params.Target_max);
         }},
        {"failed numeric extraction ends reading", "Target_min 0.05 iter_num many Target_max 0.7",
         [](const RunParameters& params) {
             EXPECT_DOUBLE_EQ(0.05, params.Target_min);
             // "many" cannot be read as a number and stops the reading there, so Target_max 0.7 is
             // never reached and the default 0.9 stays.
             EXPECT_DOUBLE_EQ(0.9, params.Target_max);
         }},
        {"data_path is joined without a separator", "data_path pics Image_name a.png",
         [](const RunParameters& params) { EXPECT_EQ("picsa.png", picture_path(params)); }},
        {"random_seed is read", "random_seed 42",
         [](const RunParameters& params) {
             EXPECT_TRUE(params.has_random_seed);
             EXPECT_EQ(42u, params.random_seed);
         }},
    };
    for (const Case& c : cases) {
        // The checks are lambdas that do not know their case; the trace adds the caption to any
        // failure reported inside them.
        SCOPED_TRACE(c.caption);
        RunParameters read;
        read_text(dir, c.text, read);
        c.check(read);
    }
}

TEST(ReadParameters, ScaleNumsOutsideTheTableIsClamped)
{
    TempDir dir;
    struct Case {
        const char* text;
        int expected;
        bool message;
    } cases[] = {{"scale_nums 7", 4, true}, {"scale_nums 0", 1, true}, {"scale_nums 4", 4, false},
                 {"scale_nums 1", 1, false}};
    for (const Case& c : cases) {
        RunParameters params;
        std::string out = read_text(dir, c.text, params);
        EXPECT_EQ(c.expected, params.scale_nums) << " in case " << c.text;
        // Compared in both directions: 7 and 0 must give the message, and the limits 4 and 1 must
        // not, since they belong to the range.
        EXPECT_EQ(c.message, out.find("outside 1..4") != std::string::npos) << " in case " << c.text;
    }
}

TEST(ReadParameters, RefusedNumbersAndClampsAreReported)
{
    TempDir dir;
    const std::string loaded = "Paramaters Loaded Successfully.\n\n";
    // Ends the line about a refused number. It is part of the expected text because such a number
    // stops the reading, unlike an unknown refine mode or a key without a value.
    const std::string ignored = "; the rest of para.txt is ignored.\n";
    struct Case {
        const char* caption;
        std::string text;
        std::string out; // console before the success line
        void (*check)(const RunParameters& params);
    };
    // Two stages show in these cases. Reading stores what it could make of a value, and the range
    // clamps run afterwards, even when reading stopped early. So "1.5abc" is first reported as
    // using 1.5 and then clamped to 1, and 99999999999 becomes 2147483647 and then 4, with one
    // line for each stage.
    const Case cases[] = {
        {"a clean file prints only the success line",
         "data_path ./pics/ Image_name a.png dynamic_mt 0.2 scale_nums 4 iter_num 1\n"
         "Target_max 1 Target_min 0 local_coef 0.5 average_coef 0.25 gradient_coef 0.25\n"
         "error_diffusion true error_diffusion_11 false box_flags true random_seed 9\n",
         "",
         [](const RunParameters& params) {
             EXPECT_EQ("./pics/a.png", picture_path(params));
             EXPECT_EQ(4, params.scale_nums);
             // The ends of the range 0..1 are allowed values: 1 and 0 pass unchanged and without a
             // message.
             EXPECT_EQ(1.0, params.Target_max);
             EXPECT_EQ(0.0, params.Target_min);
             EXPECT_EQ(0.25, params.gradient_coef);
             EXPECT_TRUE(params.box_flags);
             EXPECT_EQ(9u, params.random_seed);
         }},
        {"nan ends the reading with 0", "Target_max nan iter_num 5",
         "Target_max value \"nan\" is not a number, using 0" + ignored,
         [](const RunParameters& params) {
             EXPECT_EQ(0.0, params.Target_max);
             // The file says 5; the default 3 shows that nothing after the refused value was read.
             EXPECT_EQ(3, params.iter_num);
         }},
        {"infinities in any case", "dynamic_mt -INF",
         "dynamic_mt value \"-INF\" is not a number, using 0" + ignored,
         [](const RunParameters& params) { EXPECT_EQ(0.0, params.dynamic_mt); }},
        {"Infinity spelled out", "local_coef Infinity",
         "local_coef value \"Infinity\" is not a number, using 0" + ignored,
         [](const RunParameters& params) { EXPECT_EQ(0.0, params.local_coef); }},
        {"decimal comma is no number", "Target_max 0,8 Target_min 0.2",
         "Target_max value \"0,8\" is not a number, using 0" + ignored,
         [](const RunParameters& params) {
             EXPECT_EQ(0.0, params.Target_max);
             // Target_min stands after the refused "0,8", so it keeps its default 0.1 and not the
             // 0.2 of the file.
             EXPECT_EQ(0.1, params.Target_min);
         }},
        {"trailing letters keep the leading number, then the clamp", "Target_max 1.5abc",
         "Target_max value \"1.5abc\" is not a number, using 1.5" + ignored +
             "Target_max 1.5 is outside 0..1, using 1.\n",
         [](const RunParameters& params) { EXPECT_EQ(1.0, params.Target_max); }},
        {"a fraction for an int", "iter_num 2.5 scale_nums 1",
         "iter_num value \"2.5\" is not a whole number, using 2" + ignored,
         [](const RunParameters& params) {
             // The leading whole number of "2.5" is kept, and the scale_nums after it is not read.
             EXPECT_EQ(2, params.iter_num);
             EXPECT_EQ(3, params.scale_nums);
         }},
        {"int out of range takes the limit, then the clamp", "scale_nums 99999999999",
         "scale_nums value \"99999999999\" is not a whole number, using 2147483647" + ignored +
             "scale_nums 2147483647 is outside 1..4, using 4.\n",
         [](const RunParameters& params) { EXPECT_EQ(4, params.scale_nums); }},
        {"a key without value at the end", "iter_num 2 Target_max",
         "Target_max has no value, using 0.9.\n", [](const RunParameters& params) { EXPECT_EQ(2, params.iter_num); }},
        {"refused seed leaves no seed", "random_seed 12x iter_num 1",
         "random_seed value \"12x\" is not a whole number, using no fixed seed" + ignored,
         [](const RunParameters& params) {
             // A seed is treated more strictly than other numbers: the leading 12 of "12x" is
             // dropped, where "2.5" for iter_num still gave 2.
             EXPECT_FALSE(params.has_random_seed);
             EXPECT_EQ(3, params.iter_num);
         }},
        {"refused seed keeps an earlier one", "random_seed 7 random_seed seven",
         "random_seed value \"seven\" is not a whole number, using 7" + ignored,
         [](const RunParameters& params) {
             // The refused word changes neither the flag nor the number, so the seed set by the
             // earlier pair stays in force.
             EXPECT_TRUE(params.has_random_seed);
             EXPECT_EQ(7u, params.random_seed);
         }},
        {"refine is read", "refine outline iter_num 1", "",
         [](const RunParameters& params) {
             EXPECT_EQ(RefineMode::outline, params.refine);
             EXPECT_EQ(1, params.iter_num);
         }},
        {"an unknown refine mode keeps the one in force and reading goes on",
         "refine free refine fast iter_num 1",
         "refine value \"fast\" is not off, outline or free, using free.\n",
         [](const RunParameters& params) {
             EXPECT_EQ(RefineMode::free, params.refine);
             // An unknown mode does not stop the reading, so the iter_num behind it still counts.
             EXPECT_EQ(1, params.iter_num);
         }},
        {"byte order mark is skipped", "\xEF\xBB\xBFiter_num 5\n", "",
         [](const RunParameters& params) { EXPECT_EQ(5, params.iter_num); }},
        {"targets above 1", "Target_max 5 Target_min 2",
         "Target_max 5 is outside 0..1, using 1.\nTarget_min 2 is outside 0..1, using 1.\n",
         [](const RunParameters& params) {
             EXPECT_EQ(1.0, params.Target_max);
             EXPECT_EQ(1.0, params.Target_min);
         }},
        {"targets below 0, after the scale clamp", "Target_max -1 Target_min -2 scale_nums 0",
         "scale_nums 0 is outside 1..4, using 1.\n"
         "Target_max -1 is outside 0..1, using 0.\nTarget_min -2 is outside 0..1, using 0.\n",
         [](const RunParameters& params) {
             // The messages come in the order of the clamps, not of the file: scale_nums is last
             // in the text but reported first.
             EXPECT_EQ(0.0, params.Target_max);
             EXPECT_EQ(0.0, params.Target_min);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        RunParameters read;
        // The whole output is compared, so a case with an empty expected text also proves that no
        // message was printed.
        EXPECT_EQ(c.out + loaded, read_text(dir, c.text, read));
        c.check(read);
    }
}

TEST(NumberText, IntegerAndTwoDecimals)
{
    EXPECT_EQ("-12", integer_text(-12));
    EXPECT_EQ("3", integer_text(3));
    struct Case {
        double value;
        // The values 0.15 and 0.58 are stored slightly below their decimal form, so cutting the
        // digits off instead of rounding would show 0.14 and 0.57.
        const char* text;
    } cases[] = {{0.15, "0.15"}, {0.9, "0.90"}, {0.1, "0.10"}, {-0.5, "-0.50"}, {0.58, "0.58"},
                 {0.26, "0.26"}};
    for (const Case& c : cases)
        EXPECT_EQ(c.text, two_decimal_text(c.value)) << " in case " << c.value;
}

// Without arguments, a file that cannot be read is what a missing file
// is: "Cannot open load_pare file." and the defaults, with the cause as a
// warning; UTF-16 text is read as no settings, with one warning. Nothing
// blocks or grows.
TEST(ReadParameters, SettingsFilesThatCannotBeReadAreNamedAndTheDefaultsKept)
{
    TempDir dir;
    const std::string fifo = dir.folder() + "fifo.txt";
    // Opening a FIFO for reading normally waits until a writer appears, and there is none here, so
    // a reader that did not look at the file type first would hang the test.
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const std::string large = dir.folder() + "large.txt";
    // 2 << 20 is 2097152 spaces, twice the limit of 1048576 bytes. The text starts with a valid
    // setting, so the scale_nums of 3 expected below shows that no part of an oversized file is
    // used.
    std::ofstream(large) << "scale_nums 2 " << std::string(2 << 20, ' ');
    const std::string utf16 = dir.folder() + "utf16.txt";
    // The length must be given, as the text holds zero bytes and would otherwise end at the first:
    // 2 bytes of byte order mark and 5 letters of 2 bytes make 12.
    std::ofstream(utf16, std::ios::binary) << std::string("\xFF\xFEs\0c\0a\0l\0e\0", 12);
    const std::string no_mark = dir.folder() + "no_mark.txt";
    // The same encoding without a mark, 6 characters of 2 bytes, so it has to be recognised from
    // the text itself.
    std::ofstream(no_mark, std::ios::binary) << std::string("s\0c\0a\0l\0e\0_\0", 12);
    struct Case {
        std::string path;
        bool cannot_open;  // "Cannot open load_pare file." before the success line
        std::string warning;
    };
    const std::string defaults = "; using the defaults";
    // /dev/zero delivers bytes without end, so reading it to its end would never finish. The
    // missing file is the one case without a warning.
    const Case cases[] = {
        {dir.folder() + "missing.txt", true, ""},
        {fifo, true, "Settings file " + fifo + " is a FIFO (named pipe), not a regular file" + defaults + ".\n"},
        {"/dev/zero", true, "Settings file /dev/zero is a device, not a regular file" + defaults + ".\n"},
        {dir.folder(), true, "Settings file " + dir.folder() + " is a folder, not a regular file" + defaults + ".\n"},
        {large, true, "Settings file " + large + " is larger than 1048576 bytes" + defaults + ".\n"},
        {utf16, false, "Settings file " + utf16 + " is UTF-16 text" + defaults + " (save it as UTF-8 or ASCII).\n"},
        {no_mark, false, "Settings file " + no_mark + " is UTF-16 text" + defaults + " (save it as UTF-8 or ASCII).\n"},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        std::ostringstream warnings;
        const RunParameters params = read_parameters(c.path, {"iter_num 5"}, out, warnings);
        // The UTF-16 files can be opened, so they give a warning but not the "Cannot open" line.
        EXPECT_EQ(std::string(c.cannot_open ? "Cannot open load_pare file.\n" : "") +
                      "Paramaters Loaded Successfully.\n\n",
                  out.str())
            << c.path;
        EXPECT_EQ(c.warning, warnings.str()) << c.path;
        EXPECT_EQ(3, params.scale_nums) << c.path;
        EXPECT_EQ(5, params.iter_num) << c.path; // the command line's settings still count
    }
}

// The edge tables from para.txt (and the command line's settings after
// it): a sound table is sorted and taken; a refused one keeps the table in
// force with a line naming key, token and that table, and reading goes on;
// tables that make no family together give way to the built-in ones.
TEST(ReadParameters, EdgeTablesAreSortedCheckedAndReported)
{
    TempDir dir;
    const std::vector<double> built_in_widths = {0.1, 0.26, 0.58};
    const std::vector<double> half = {0.5};
    const std::string takes_numbers =
        "numbers above 0 and at most 1 joined by commas, no spaces (0.05,0.1,0.26); using ";
    struct Case {
        const char* caption;
        std::string text;
        // Settings as "key value" strings, applied after the file's, so the later one wins for the
        // same key.
        std::vector<std::string> overrides;
        // The tables expected in force at the end, in ascending order whatever order the text
        // gave.
        std::vector<double> centres, widths;
        std::string warnings;
    };
    // A segment reaches half its width to each side of its centre: 0.58 at 0.2 runs from 0.2 -
    // 0.29 = -0.09 to 0.49 and is refused, while width 1 at 0.5 runs from 0 to 1 and just fits.
    // Edges are centres times widths, so 2 x 3 = 6 passes and 1 x 7 does not. Six centres with one
    // width also make 6 edges, so there the limit of 5 centres decides. When the pair fails, both
    // tables go back to the built-in ones, even if one of them was sound.
    const Case cases[] = {
        {"no keys: the built-in family", "iter_num 2", {}, half, built_in_widths, ""},
        {"four widths", "edge_widths 0.05,0.1,0.26,0.58", {}, half, {0.05, 0.1, 0.26, 0.58}, ""},
        {"unsorted widths are sorted", "edge_widths 0.58,0.05,0.26", {}, half, {0.05, 0.26, 0.58}, ""},
        {"one width, width 1 fills the side", "edge_widths 1", {}, half, {1.0}, ""},
        {"two centres", "edge_centres 0.7,0.3 edge_widths 0.1,0.26", {}, {0.3, 0.7}, {0.1, 0.26}, ""},
        {"the command line's setting comes last", "edge_widths 0.05,0.1", {"edge_widths 0.2"}, half, {0.2}, ""},
        {"a space after a comma ends the table", "edge_widths 0.05, 0.1", {}, half, built_in_widths,
         "edge_widths value \"0.05,\" is refused: it takes " + takes_numbers + "0.1,0.26,0.58.\n"},
        {"zero", "edge_widths 0,0.1 iter_num 5", {}, half, built_in_widths,
         "edge_widths value \"0,0.1\" is refused: it takes " + takes_numbers + "0.1,0.26,0.58.\n"},
        {"above 1", "edge_widths 0.1,1.01", {}, half, built_in_widths,
         "edge_widths value \"0.1,1.01\" is refused: it takes " + takes_numbers + "0.1,0.26,0.58.\n"},
        {"an empty item", "edge_widths 0.1,,0.2", {}, half, built_in_widths,
         "edge_widths value \"0.1,,0.2\" is refused: it takes " + takes_numbers + "0.1,0.26,0.58.\n"},
        {"a trailing comma", "edge_widths 0.1,", {}, half, built_in_widths,
         "edge_widths value \"0.1,\" is refused: it takes " + takes_numbers + "0.1,0.26,0.58.\n"},
        {"a word", "edge_centres middle", {}, half, built_in_widths,
         "edge_centres value \"middle\" is refused: it takes " + takes_numbers + "0.5.\n"},
        {"nan", "edge_widths 0.1,nan", {}, half, built_in_widths,
         "edge_widths value \"0.1,nan\" is refused: it takes " + takes_numbers + "0.1,0.26,0.58.\n"},
        {"a refused table keeps the one read before it", "edge_widths 0.05,0.1 edge_widths 0.1;0.2", {}, half,
         {0.05, 0.1},
         "edge_widths value \"0.1;0.2\" is refused: it takes " + takes_numbers + "0.05,0.1.\n"},
        {"alike at two decimals", "edge_widths 0.1,0.26,0.104", {}, half, built_in_widths,
         "edge_widths value \"0.1,0.26,0.104\" is refused: it takes each value once, two decimals apart "
         "(0.1 and 0.104 both show as 0.10); using 0.1,0.26,0.58.\n"},
        {"a segment past the side's start", "edge_centres 0.2", {}, half, built_in_widths,
         "edge_widths 0.58 at edge_centres 0.2 reaches past the side (-0.09 to 0.49); every segment must lie "
         "within 0 to 1; using the built-in edge_centres 0.5 and edge_widths 0.1,0.26,0.58.\n"},
        {"a segment past the side's end", "edge_centres 0.9 edge_widths 0.2,0.3", {}, half, built_in_widths,
         "edge_widths 0.3 at edge_centres 0.9 reaches past the side (0.75 to 1.05); every segment must lie "
         "within 0 to 1; using the built-in edge_centres 0.5 and edge_widths 0.1,0.26,0.58.\n"},
        {"six edges are the most", "edge_centres 0.3,0.7 edge_widths 0.05,0.1,0.2", {}, {0.3, 0.7},
         {0.05, 0.1, 0.2}, ""},
        {"seven edges are too many", "edge_widths 0.02,0.05,0.1,0.2,0.3,0.5,0.6", {}, half, built_in_widths,
         "edge_centres and edge_widths make 1 x 7 = 7 edges; a tile family has at most 6; using the built-in "
         "edge_centres 0.5 and edge_widths 0.1,0.26,0.58.\n"},
        {"six centres are more than the colours", "edge_centres 0.4,0.45,0.5,0.55,0.6,0.65 edge_widths 0.05", {},
         half, built_in_widths,
         "edge_centres has 6 centres; the edge colours allow at most 5; using the built-in edge_centres 0.5 and "
         "edge_widths 0.1,0.26,0.58.\n"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.folder() + "para.txt";
        std::ofstream(path, std::ios::binary) << c.text;
        std::ostringstream out;
        std::ostringstream warnings;
        const RunParameters params = read_parameters(path, c.overrides, out, warnings);
        EXPECT_EQ(c.centres, params.edge_centres) << c.caption;
        EXPECT_EQ(c.widths, params.edge_widths) << c.caption;
        EXPECT_EQ(c.warnings, warnings.str()) << c.caption;
        // built_in_family must be true exactly when both tables are the built-in ones, whether by
        // default or because a refusal led back to them.
        EXPECT_EQ(c.widths == built_in_widths && c.centres == half, built_in_family(params)) << c.caption;
    }
    // Reading goes on after a refused table.
    const std::string path = dir.folder() + "para.txt";
    // The "zero" case above has the same text, but the table compares no iter_num, so it is
    // checked here.
    std::ofstream(path, std::ios::binary) << "edge_widths 0,0.1 iter_num 5";
    std::ostringstream ignored;
    EXPECT_EQ(5, read_parameters(path, {}, ignored, ignored).iter_num);
}

// A run with arguments checks each table as --set does and refuses what
// para.txt would only warn about.
TEST(CheckSetting, EdgeTables)
{
    struct Case {
        const char* key;
        const char* value;
        // The expected return value; empty means the setting is accepted.
        std::string problem;
    };
    const std::string takes = " takes numbers above 0 and at most 1 joined by commas, no spaces (0.05,0.1,0.26), not ";
    // Order does not matter, so "0.26,0.1" passes, and exponents are read as numbers. A space or
    // an empty value fails earlier, with the message about one word, because settings are split at
    // spaces.
    const Case cases[] = {
        {"edge_widths", "0.05,0.1,0.26,0.58", ""},
        {"edge_widths", "0.26,0.1", ""},
        {"edge_centres", "0.5", ""},
        {"edge_widths", "1e-1,2.6e-1", ""},
        {"edge_widths", "0.1 0.2", "the value of edge_widths must be one word"},
        {"edge_widths", "", "the value of edge_widths must be one word"},
        {"edge_widths", "-0.1", "edge_widths" + takes + "-0.1"},
        {"edge_widths", "0.1,inf", "edge_widths" + takes + "0.1,inf"},
        {"edge_widths", "0.1,0.2x", "edge_widths" + takes + "0.1,0.2x"},
        {"edge_widths", ",0.1", "edge_widths" + takes + ",0.1"},
        {"edge_centres", "0.5,0.5", "edge_centres takes each value once, two decimals apart (0.5 and 0.5 both show "
                                    "as 0.50), not 0.5,0.5"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.problem, check_setting(c.key, c.value)) << c.key << " " << c.value;
}

// The family check on the tables as a file and the command line give them.
TEST(CheckSettingsFamily, TablesOfTheFileAndTheOverridesTogether)
{
    TempDir dir;
    const std::string path = dir.folder() + "para.txt";
    std::ofstream(path, std::ios::binary) << "edge_centres 0.3,0.7\n";
    EXPECT_EQ("", check_settings_family(path, {"edge_widths 0.1,0.26"}));
    // The file's centres meet the built-in widths here and just fit: 0.3 - 0.29 = 0.01 and 0.7 +
    // 0.29 = 0.99, with 2 x 3 = 6 edges.
    EXPECT_EQ("", check_settings_family(path, {}));
    // The width is sound by itself and fails only with the file's centres: 0.3 - 0.35 = -0.05. At
    // 0.7 it would reach 1.05 as well, but one problem is returned, that of the first centre.
    EXPECT_EQ("edge_widths 0.7 at edge_centres 0.3 reaches past the side (-0.05 to 0.65); every segment must lie "
              "within 0 to 1",
              check_settings_family(path, {"edge_widths 0.7"}));
    EXPECT_EQ("edge_centres and edge_widths make 2 x 4 = 8 edges; a tile family has at most 6",
              check_settings_family(path, {"edge_widths 0.02,0.05,0.1,0.2"}));
    // A missing file is no problem for this check; the built-in tables remain, and they make a
    // valid family.
    EXPECT_EQ("", check_settings_family(dir.folder() + "missing.txt", {}));
}

} // namespace
