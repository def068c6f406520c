// Reading Ombrila's command line.
#include "driver/command_line.h"
#include "setup/random_sequence.h"
#include "setup/run_parameters.h"

#include "../support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Puts the program name in front, as in argv. The words are passed on as pointers, so text that is
// not a literal must outlive the call. No terminal is assumed unless a test asks for one, which
// matters only to the progress checks.
CommandLine parse(std::vector<const char*> words, bool terminal = false)
{
    words.insert(words.begin(), "Ombrila");
    return parse_command_line(static_cast<int>(words.size()), words.data(), terminal);
}

TEST(CommandLine, NoArgumentsIsTheRunOfParaTxt)
{
    // The terminal is switched on here because it turns progress on once a picture is named;
    // without it, the check that progress stays off would prove nothing.
    const CommandLine line = parse({}, true);
    ASSERT_TRUE(line.run);
    EXPECT_EQ("para.txt", line.job.config);
    EXPECT_TRUE(line.job.pictures.empty());
    EXPECT_TRUE(line.job.overrides.empty());
    EXPECT_EQ("result", line.job.output_root);
    EXPECT_TRUE(line.job.pause);
    EXPECT_FALSE(line.job.progress);  // not even on a terminal
    EXPECT_FALSE(line.job.quiet);
}

TEST(CommandLine, OptionsAndPictures)
{
    // --seed and --refine stand between the two --set options on purpose: the expected overrides
    // list both --set entries first, so their order does not simply follow the command line. Each
    // entry has the "key value" form of the settings file, with a space where --set had "=".
    const CommandLine line =
        parse({"--set", "scale_nums=2", "--seed", "7", "--refine", "free", "--set", "box_flags=true", "--output",
               "out/mosaics", "--threads", "2", "--outputs", "essential", "--quiet", "a.png",
               "dir/b.png"},
              true);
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
    EXPECT_TRUE(line.job.progress);  // on a terminal
    EXPECT_FALSE(parse({"a.png"}, false).job.progress);
    // A picture right after a setting is a picture.
    const CommandLine after =
        parse({"--set", "Target_max=0.8", "a.png", "--set", "iter_num=1", "b.png"});
    ASSERT_TRUE(after.run) << after.error;
    EXPECT_EQ((std::vector<std::string>{"a.png", "b.png"}), after.job.pictures);
    EXPECT_EQ((std::vector<std::string>{"Target_max 0.8", "iter_num 1"}), after.job.overrides);
    // An explicit switch wins over the terminal in both directions: on without a terminal, off
    // with one.
    EXPECT_TRUE(parse({"--progress", "a.png"}, false).job.progress);
    EXPECT_FALSE(parse({"--no-progress", "a.png"}, true).job.progress);
}

TEST(CommandLine, PictureAndPrintOptions)
{
    const CommandLine none = parse({"a.png"});
    EXPECT_TRUE(none.job.with_arguments);
    // Zero marks an option that was not given. It cannot be mistaken for a value, since --cells 0
    // and --tile-mm 0 are both refused.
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
    // 75 / 300 = 0.25 inch, times 25.4 millimetres to the inch, is 6.35. The job holds only the
    // size in millimetres, whichever of the two options gave it.
    EXPECT_DOUBLE_EQ(6.35, dpi.job.tile_mm);
}

// Every refusal is one line in the program's words, naming the option, what
// its value must be and what was given, then the usage hint.
TEST(CommandLine, BadOptionsAndValuesAreRefusedWithOneLineAndTheUsageHint)
{
    // The upper end is 2^32 - 1, the largest 32-bit unsigned number; one of the rows below tries
    // the next number up.
    const std::string seed_range = "a whole number from 0 to 4294967295";
    // Rows that look alike test different rules. "-qx" is read as -q and then -x, so only -x is
    // unknown. "--out" begins two option names, so both are suggested. An option that needs a
    // value takes the next word even if it starts with a dash, as "--cells --quiet" shows. The
    // escape byte given to --seed must come back as the visible characters \x1b.
    struct Case {
        std::vector<const char*> words;
        std::string line;  // the first line, without "Ombrila: "
    } cases[] = {
        {{"--bogus"}, "no option is called --bogus"},
        {{"--refin", "off", "a.png"}, "no option is called --refin (did you mean --refine?)"},
        {{"--Seed=7"}, "no option is called --Seed (did you mean --seed?)"},
        {{"--outptus", "all"}, "no option is called --outptus (did you mean --outputs?)"},
        {{"--out", "x", "a.png"}, "no option is called --out (did you mean --output or --outputs?)"},
        {{"-refine", "free", "a.png"}, "no option is called -refine (did you mean --refine?)"},
        {{"-seed", "3"}, "no option is called -seed (did you mean --seed?)"},
        {{"--dpu", "3"}, "no option is called --dpu (did you mean --dpi?)"},
        {{"--xyz"}, "no option is called --xyz"},
        {{"-qx", "a.png"}, "no option is called -x"},
        {{"--set", "Target_max=0,8"}, "--set Target_max=0,8: Target_max takes a number from 0 to 1, not 0,8"},
        {{"--set", "Target_max=nan"}, "--set Target_max=nan: Target_max takes a number from 0 to 1, not nan"},
        {{"--set", "iter_num=2.5"}, "--set iter_num=2.5: iter_num takes a whole number from 0 to 100, not 2.5"},
        {{"--set", "Target_mx=0.8"}, "--set Target_mx=0.8: no setting is called Target_mx (did you mean Target_max?)"},
        {{"--set", "target_max=0.8"}, "--set target_max=0.8: no setting is called target_max (did you mean Target_max?)"},
        {{"--set", "box_flags=yes"}, "--set box_flags=yes: box_flags takes true or false, not yes"},
        {{"--set", "colour=red"}, "--set colour=red: no setting is called colour"},
        {{"--set", "scale_nums"}, "--set takes KEY=VALUE, not scale_nums"},
        {{"--set", "random_seed=-1"}, "--set random_seed=-1: random_seed takes " + seed_range + ", not -1"},
        {{"--set"}, "--set needs a value: KEY=VALUE"},
        // A negative number after --seed is its value, not an option.
        {{"-s", "-1"}, "--seed takes " + seed_range + ", not -1"},
        {{"-s", "-1", "a.png"}, "--seed takes " + seed_range + ", not -1"},
        {{"--seed", "-1x"}, "--seed takes " + seed_range + ", not -1x"},
        {{"--seed", "4294967296"}, "--seed takes " + seed_range + ", not 4294967296"},
        {{"--seed", ""}, "--seed takes " + seed_range + ", not an empty word"},
        {{"--seed", "\x1b[2J"}, "--seed takes " + seed_range + ", not \\x1b[2J"},
        {{"--seed"}, "--seed needs a value: " + seed_range},
        {{"-s", "7", "-s", "8"}, "--seed is given 2 times (7, 8); give it once"},
        {{"-o", "a", "--output", "b", "x.png"}, "--output is given 2 times (a, b); give it once"},
        {{"--output", ""}, "--output takes a folder name, not an empty word"},
        {{"a.png", "--output"}, "--output needs a value: a folder name"},
        {{"--refine", "fast"}, "--refine takes off, outline or free, not fast"},
        {{"--set", "refine=Free"}, "--set refine=Free: refine takes off, outline or free, not Free"},
        {{"--threads", "0"}, "--threads takes a whole number from 1 to 1024, not 0"},
        {{"-j", "two"}, "--threads takes a whole number from 1 to 1024, not two"},
        {{"--outputs", "some"}, "--outputs takes all or essential, not some"},
        {{"--config", "/no/such/file"}, "the settings file /no/such/file (--config) does not exist"},
        {{"--cells", "0"}, "--cells takes a whole number from 1 to 500, not 0"},
        {{"--cells", "501"}, "--cells takes a whole number from 1 to 500, not 501"},
        {{"--cells", "abc"}, "--cells takes a whole number from 1 to 500, not abc"},
        {{"--cells", "--quiet", "a.png"}, "--cells takes a whole number from 1 to 500, not --quiet"},
        {{"--tile-mm", "0"}, "--tile-mm takes a tile size in millimetres from 0.01 to 1000, not 0"},
        {{"--tile-mm", "nan"}, "--tile-mm takes a tile size in millimetres from 0.01 to 1000, not nan"},
        {{"--tile-mm", "inf"}, "--tile-mm takes a tile size in millimetres from 0.01 to 1000, not inf"},
        {{"--tile-mm", "-inf"}, "--tile-mm takes a tile size in millimetres from 0.01 to 1000, not -inf"},
        {{"--dpi", "nan"}, "--dpi takes a resolution in dots per inch from 1 to 100000, not nan"},
        {{"--dpi", "0"}, "--dpi takes a resolution in dots per inch from 1 to 100000, not 0"},
        {{"--dpi", "-3"}, "--dpi takes a resolution in dots per inch from 1 to 100000, not -3"},
        {{"--tile-mm", "5", "--dpi", "300"}, "--tile-mm and --dpi exclude each other; give one of them"},
        {{"-q", "-v", "a.png"}, "--quiet and --verbose exclude each other; give one of them"},
        {{"--progress", "--no-progress"}, "--progress and --no-progress exclude each other; give one of them"},
        {{"--quiet=no", "a.png"}, "--quiet is a switch and takes no value"},
        // An empty word from a script's list would otherwise tile para.txt's picture.
        {{""}, "picture argument 1 is an empty word; give a file name or leave it out"},
        {{"-s", "7", "a.png", ""}, "picture argument 2 is an empty word; give a file name or leave it out"},
    };
    for (const Case& c : cases) {
        const CommandLine line = parse(c.words);
        // Each word is quoted so that an empty one still shows in a failure message: the last row
        // reads '-s' '7' 'a.png' ''.
        std::string caption;
        for (const char* word : c.words)
            caption += std::string(caption.empty() ? "" : " ") + "'" + word + "'";
        // A failure must not send a raw control character to the terminal. The test ch > 0 leaves
        // bytes above 127 alone where char is signed.
        std::replace_if(caption.begin(), caption.end(), [](char ch) { return ch > 0 && ch < ' '; }, '?');
        EXPECT_FALSE(line.run) << caption;
        EXPECT_EQ(exit_usage, line.status) << caption;
        // The whole error text is compared, so a second complaint or a missing usage hint fails
        // the case as well.
        EXPECT_EQ("Ombrila: " + c.line + "\nUsage: Ombrila [options] [PICTURE ...]; Ombrila --help lists them.\n",
                  line.error)
            << " in case " << caption;
    }
}

// Every number a run with arguments is given is checked against its key's
// range, both ends included; without arguments para.txt is read as it
// always was (only scale_nums and the targets are clamped).
TEST(CommandLine, SettingsOutsideTheirRangeAreRefused)
{
    // Neighbouring values pin down the ends of a range: iter_num accepts 0 and 100 but refuses -1
    // and 101. Accepted values have to be in the table too, or a check that refused everything
    // would pass.
    struct Case {
        const char* set;
        const char* refusal;  // "" when accepted
    } cases[] = {
        {"iter_num=-1", "iter_num takes a whole number from 0 to 100, not -1"},
        {"iter_num=0", ""},
        {"iter_num=100", ""},
        {"iter_num=101", "iter_num takes a whole number from 0 to 100, not 101"},
        {"scale_nums=0", "scale_nums takes a whole number from 1 to 4, not 0"},
        {"scale_nums=4", ""},
        {"scale_nums=5", "scale_nums takes a whole number from 1 to 4, not 5"},
        {"dynamic_mt=0", ""},
        {"dynamic_mt=1.5", "dynamic_mt takes a number from 0 to 1, not 1.5"},
        {"Target_max=1", ""},
        {"Target_min=-0.1", "Target_min takes a number from 0 to 1, not -0.1"},
        {"local_coef=2", "local_coef takes a number from 0 to 1, not 2"},
        {"gradient_coef=-1e-9", "gradient_coef takes a number from 0 to 1, not -1e-9"},
        {"random_seed=4294967295", ""},
        {"random_seed=4294967296", "random_seed takes a whole number from 0 to 4294967295, not 4294967296"},
    };
    for (const Case& c : cases) {
        const CommandLine line = parse({"--set", c.set, "a.png"});
        // An empty refusal means an accepted value, for which the error text must be empty.
        // Otherwise the refusal is wrapped in the full message, so "iter_num=101" expects
        // "Ombrila: --set iter_num=101: iter_num takes ..." and then the usage hint.
        const std::string expected =
            *c.refusal ? "Ombrila: --set " + std::string(c.set) + ": " + c.refusal +
                             "\nUsage: Ombrila [options] [PICTURE ...]; Ombrila --help lists them.\n"
                       : std::string();
        EXPECT_EQ(expected, line.error) << " in case " << c.set;
        EXPECT_EQ(*c.refusal == 0, line.run) << " in case " << c.set;
    }
    // Without arguments the value is read as para.txt always read it.
    TempDir dir;
    const std::string para = dir.folder() + "para.txt";
    std::ofstream(para) << "iter_num -1 local_coef 2\n";
    std::ostringstream out;
    // Both stream parameters get the same stream, so the exact comparison below also shows that
    // neither value drew a warning on either of them.
    const RunParameters read = read_parameters(para, {}, out, out);
    EXPECT_EQ(-1, read.iter_num);
    EXPECT_EQ(2.0, read.local_coef);
    EXPECT_EQ("Paramaters Loaded Successfully.\n\n", out.str());
}

// The seed a run prints (and writes to seed.txt) is read back by --seed as
// the same seed, up to the largest one.
TEST(CommandLine, ThePrintedSeedIsValidInputForSeed)
{
    // Besides the default seed and a mixed one, both ends of the range are tried. The mixed seed
    // comes from fixed inputs, so a failure can be repeated.
    for (const unsigned seed : {default_seed(), mixed_seed(1767225600123456ULL, 31337), 0u, 4294967295u}) {
        std::ostringstream printed;
        printed << seed;
        // Kept in a named string because parse receives only a pointer to its characters; a
        // temporary made in an earlier statement would be gone by then.
        const std::string text = printed.str();
        const CommandLine line = parse({"--seed", text.c_str(), "a.png"});
        ASSERT_TRUE(line.run) << line.error;
        std::ostringstream out;
        // No settings file exists at this path, so the seed can only come from the overrides. This
        // takes it the whole way, from printed text through the option to the settings reader.
        const RunParameters read = read_parameters("/no/such/file", line.job.overrides, out, out);
        // Checked apart from the value, so that a given seed of 0 is told from no seed at all.
        EXPECT_TRUE(read.has_random_seed) << text;
        EXPECT_EQ(seed, read.random_seed) << text;
    }
}

// The command line read by a user who does not own the files: as root, in a
// child that becomes nobody, since root may read any file.
CommandLine parse_as_other_user(const std::vector<const char*>& words)
{
    // For an ordinary user the permission bits already apply, so no child is needed.
    if (geteuid() != 0)
        return parse(words);
    int pipe_ends[2];
    EXPECT_EQ(0, pipe(pipe_ends));
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        // What the parent gets if the change of user fails. Status -1 cannot equal the expected
        // usage status, so the test fails and shows this text instead of carrying on as root.
        std::string reply = "-1\ncannot become nobody\n";
        // The group has to change first: once the user is no longer root, the process may not
        // switch to another group.
        if (setgid(65534) == 0 && setuid(65534) == 0) {
            const CommandLine line = parse(words);
            // The reply is the status, a line end and the error text. Nothing else of the result
            // crosses the pipe, so the other fields of the returned CommandLine keep their
            // defaults.
            reply = std::to_string(line.status) + "\n" + line.error;
        }
        const ssize_t written = write(pipe_ends[1], reply.data(), reply.size());
        // Leaves with _exit so that the child neither runs the test program's exit handlers nor
        // writes out buffers it copied from the parent.
        _exit(written == static_cast<ssize_t>(reply.size()) ? 0 : 1);
    }
    // The parent must give up its own write end before reading. While it is open the pipe never
    // reports its end, and the loop below would wait forever.
    close(pipe_ends[1]);
    std::string reply;
    char buffer[4096];
    // A pipe can hand over a long reply in pieces, so the loop reads until the end of the data (0)
    // or an error (-1).
    for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
        reply.append(buffer, static_cast<std::size_t>(n));
    close(pipe_ends[0]);
    // Waiting comes after reading: a child whose reply filled the pipe would block in write and
    // never exit.
    waitpid(child, nullptr, 0);
    CommandLine line;
    // Splits at the first line end only, because the error text has line ends of its own.
    // "2\nOmbrila: ...\n" gives status 2 and the rest unchanged.
    const std::size_t first_end = reply.find('\n');
    line.status = std::atoi(reply.substr(0, first_end).c_str());
    line.error = first_end == std::string::npos ? reply : reply.substr(first_end + 1);
    return line;
}

// With arguments a settings file that cannot be read as text ends the run
// with status 2 and its cause (without arguments the defaults hold: see
// the settings reader's tests).
TEST(CommandLine, SettingsFilesThatCannotBeReadAreRefusedWithTheirCause)
{
    TempDir dir;
    const std::string folder = dir.folder();
    // The length is given because the text holds NUL bytes; built from the pointer alone, the
    // string would end at the first one. The first two bytes are the byte order mark of
    // little-endian UTF-16.
    std::ofstream(folder + "utf16.txt", std::ios::binary) << std::string("\xFF\xFEs\0c\0a\0l\0e\0", 12);
    // The same encoding without a mark, so it has to be recognised from the NUL bytes between the
    // letters. In "\0002" the escape takes three octal digits, which leaves the 2 as a character
    // of its own; 12 characters of two bytes make 24.
    std::ofstream(folder + "utf16_no_mark.txt", std::ios::binary)
        << std::string("s\0c\0a\0l\0e\0_\0n\0u\0m\0s\0 \0002\0", 24);
    std::ofstream(folder + "nul.txt", std::ios::binary) << std::string("scale_nums 2\niter_num 1\0\n", 25);
    // 13 bytes of valid settings and 1048576 spaces make 1048589 bytes, just over the limit. Only
    // the size is wrong with this file.
    std::ofstream(folder + "large.txt") << "scale_nums 2\n" << std::string(1 << 20, ' ');
    // Nothing ever writes to this pipe. An ordinary open for reading waits for a writer, so a
    // reader that tried it would hang the test instead of failing it.
    ASSERT_EQ(0, mkfifo((folder + "fifo.txt").c_str(), 0600));
    std::ofstream(folder + "locked.txt") << "scale_nums 2\n";
    // The permissions go last, since the file could not be opened for writing afterwards by an
    // ordinary user. Mode 0 shuts out even the owner, but not root, hence the parse as another
    // user below.
    ASSERT_EQ(0, chmod((folder + "locked.txt").c_str(), 0));
    struct Case {
        std::string file;
        std::string line;  // without "Ombrila: "
    } cases[] = {
        {folder + "utf16.txt", "settings file " + folder + "utf16.txt is UTF-16 text; save it as UTF-8 or ASCII"},
        {folder + "utf16_no_mark.txt",
         "settings file " + folder + "utf16_no_mark.txt is UTF-16 text; save it as UTF-8 or ASCII"},
        {folder + "nul.txt",
         folder + "nul.txt line 2: a NUL byte, which no text file holds; save it as UTF-8 or ASCII text"},
        {folder + "large.txt", "settings file " + folder +
                                   "large.txt is larger than 1048576 bytes, far beyond any settings file; "
                                   "name the right file"},
        {folder + "fifo.txt", "settings file " + folder +
                                  "fifo.txt is a FIFO (named pipe), not a regular file; settings are read "
                                  "from a regular text file"},
        {"/dev/zero", "settings file /dev/zero is a device, not a regular file; settings are read from a "
                      "regular text file"},
        {folder, "settings file " + folder + " is a folder, not a regular file; settings are read from a "
                 "regular text file"},
        {folder + "locked.txt", "settings file " + folder +
                                    "locked.txt cannot be opened (Permission denied); make it readable or "
                                    "name another settings file"},
    };
    for (const Case& c : cases) {
        const CommandLine line = parse_as_other_user({"-c", c.file.c_str(), "a.png"});
        EXPECT_FALSE(line.run) << c.file;
        EXPECT_EQ(exit_usage, line.status) << c.file;
        // Unlike a refused option, a refused settings file is not followed by the usage hint.
        EXPECT_EQ("Ombrila: " + c.line + "\n", line.error) << " in case " << c.file;
    }

    // para.txt of the working directory is read the same way; when it is
    // missing, the defaults hold.
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    // This has to run before the FIFO is made: the two calls are identical, and only the folder's
    // contents differ between them.
    const CommandLine missing = parse({"a.png"});
    ASSERT_EQ(0, mkfifo("para.txt", 0600));
    const CommandLine fifo = parse({"a.png"});
    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow.
    fs::current_path(previous);
    EXPECT_TRUE(missing.run) << missing.error;
    EXPECT_EQ(exit_usage, fifo.status);
    EXPECT_EQ("Ombrila: settings file para.txt is a FIFO (named pipe), not a regular file; settings are read "
              "from a regular text file\n",
              fifo.error);
}

TEST(CommandLine, HelpNamesEveryOptionAndEverySettingWithItsDefault)
{
    const CommandLine line = parse({"--help"});
    EXPECT_FALSE(line.run);
    EXPECT_EQ(0, line.status);
    for (const char* option : {"--config", "--set", "--seed", "--refine", "--edge-widths", "--output", "--threads",
                               "--outputs", "--quiet", "--progress", "--no-progress", "--version", "PICTURE"})
        EXPECT_NE(std::string::npos, line.output.find(option)) << option;
    for (const ParameterKey& key : parameter_keys()) {
        // The line end, the two spaces in front and the space behind tie the match to the start of
        // an entry. A mention in running text, or a longer key that begins with the same letters,
        // does not count.
        const std::size_t at = line.output.find(std::string("\n  ") + key.name + " ");
        // This must stop the test, because the position is used as an offset in the steps below.
        ASSERT_NE(std::string::npos, at) << key.name;
        // The entry with its wrapped continuation lines.
        std::size_t end = line.output.find('\n', at + 1);
        // A continuation line is indented by at least three spaces and an entry by two, so the
        // loop stops at the next entry or at an empty line.
        while (end != std::string::npos && line.output.compare(end + 1, 3, "   ") == 0)
            end = line.output.find('\n', end + 1);
        std::string row = line.output.substr(at + 1, end - at - 1);
        // Each line break and the indent after it become one space, so a phrase is found wherever
        // the help wraps it: "(default\n      0.5)" turns into "(default 0.5)".
        for (std::size_t wrap = row.find('\n'); wrap != std::string::npos; wrap = row.find('\n'))
            row.replace(wrap, row.find_first_not_of(' ', wrap + 1) - wrap, " ");
        EXPECT_NE(std::string::npos, row.find(std::string("(default ") + key.default_text + ")"))
            << row;
        // A key without a range text has only its default checked.
        if (!range_text(key).empty()) {
            EXPECT_NE(std::string::npos, row.find(", " + range_text(key) + " (default")) << row;
        }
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
    // The size counts bytes, which equals columns as long as the help is plain ASCII.
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 80u) << line;
    for (const char* part : {"Examples:", "at most 500 x 500", "-o, --output", "-q, --quiet",
                             "-v, --verbose", "-s, --seed", "-j, --threads", "-c, --config",
                             "--summary", "--no-sync", "--no-cache", "3 a file or folder could not",
                             "4 out of memory", "70 internal error"})
        EXPECT_NE(std::string::npos, help.find(part)) << part;

    // The word after --summary is that option's value, so job.json must not turn up as a picture.
    // The other short options have to fill the same fields as their long names do.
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
    EXPECT_EQ(exit_usage, parse({"-q", "-v", "a.png"}).status);
    EXPECT_EQ(exit_usage, parse({"-c", "/no/such/file", "a.png"}).status);
    // Without arguments nothing is recorded, every file is synced and the
    // cache is used.
    EXPECT_FALSE(parse({}).job.with_arguments);
    // Together with the checks above, this shows that --no-sync and --no-cache really change
    // something: both fields are true unless switched off.
    EXPECT_TRUE(parse({}).job.sync);
    EXPECT_TRUE(parse({}).job.patch_cache);
    EXPECT_TRUE(parse({"a.png"}).job.patch_cache);
}

namespace {

// The status stays -1 when the program could not be started as a child or was ended by a signal.
// Exit statuses run from 0 to 255, so it matches no expected one.
struct ProgramRun {
    int status = -1;
    std::string out;  // standard output
    std::string err;  // the error stream
};

// A file that cannot be opened gives an empty string, so a run that left no output fails on its
// missing text rather than here.
std::string file_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The program without arguments in `folder`, standard input /dev/null.
ProgramRun run_without_arguments(const fs::path& folder)
{
    const pid_t child = fork();
    if (child == 0) {
        // Done in the child, so the test program's own working directory stays as it is. It also
        // has to come before the streams are reopened, as out.txt and err.txt are relative names.
        if (chdir(folder.c_str()) != 0)
            _exit(127);
        // A run without arguments has its pause switched on; with /dev/null as input, any read
        // meets the end of the file at once instead of waiting for a key. The reopened streams
        // stay in place when the program is started.
        if (!freopen("/dev/null", "r", stdin) || !freopen("out.txt", "w", stdout) ||
            !freopen("err.txt", "w", stderr))
            _exit(127);
        // The path is passed a second time as the program's own name, and the null pointer ends
        // the list. The cast is needed because a variable argument list does not convert the null
        // to the right type. The exit below is reached only if the start fails.
        execl(OMBRILA_BINARY, OMBRILA_BINARY, static_cast<char*>(nullptr));
        _exit(127);
    }
    ProgramRun run;
    int wait_status = 0;
    if (child > 0 && waitpid(child, &wait_status, 0) == child && WIFEXITED(wait_status))
        run.status = WEXITSTATUS(wait_status);
    // The files are read only after the child has ended, when its output is complete.
    run.out = file_text(folder / "out.txt");
    run.err = file_text(folder / "err.txt");
    return run;
}

} // namespace

// A first run in a folder without para.txt, or with nothing to tile, keeps
// its console text and ends with one line on the error stream that names
// Ombrila --help; a run that has both gets no such line.
TEST(CommandLine, ARunWithoutArgumentsThatFindsNothingNamesTheHelp)
{
    // The hint depends on both files, not on the status: the third row finds sky.jpg and
    // completes, yet still gets the hint because it has no para.txt. Only the last row has both.
    struct Case {
        const char* caption;
        const char* para;     // para.txt's text; nullptr: none
        bool sky;             // a picture under the built-in name sky.jpg
        int status;
        const char* console;  // a line the console keeps
        bool hint;
    } cases[] = {
        {"an empty folder", nullptr, false, exit_bad_picture, "Cannot open load_pare file.", true},
        {"para.txt naming a missing picture", "Image_name gone.png random_seed 3", false, exit_bad_picture,
         "Load Image!", true},
        {"the built-in settings' picture", nullptr, true, exit_complete, "compute over!", true},
        {"para.txt and its picture", "Image_name astronaut_32.png random_seed 3", false, exit_complete,
         "compute over!", false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        if (c.para != nullptr)
            std::ofstream(dir.path() / "para.txt") << c.para << "\n";
        if (c.sky)
            fs::copy_file(fs::path(OMBRILA_TEST_DATA) / "astronaut_32.jpg", dir.path() / "sky.jpg");
        // Copied in every case, though only the last row's para.txt names it. In the others it
        // shows that a picture merely lying in the folder does not keep the hint away.
        fs::copy_file(fs::path(OMBRILA_TEST_DATA) / "astronaut_32.png", dir.path() / "astronaut_32.png");
        const ProgramRun run = run_without_arguments(dir.path());
        EXPECT_EQ(c.status, run.status) << " in case " << c.caption << "\n" << run.err;
        EXPECT_NE(std::string::npos, run.out.find(c.console)) << " in case " << c.caption;
        // The hint belongs on the error stream alone, so it must not show up in the console text
        // in any case.
        EXPECT_EQ(std::string::npos, run.out.find("--help")) << " in case " << c.caption;
        const std::size_t hint = run.err.find("Ombrila --help");
        EXPECT_EQ(c.hint, hint != std::string::npos) << " in case " << c.caption << "\n" << run.err;
        if (c.hint) {
            // One line, the last.
            EXPECT_EQ(run.err.find("Ombrila --help"), run.err.rfind("Ombrila --help")) << c.caption;
            // The first line end after the hint must be the last character of the stream: with 60
            // bytes of error text it has to be at position 59.
            const std::size_t end = run.err.find('\n', hint);
            EXPECT_EQ(run.err.size() - 1, end) << " in case " << c.caption << "\n" << run.err;
            // Measures the line from its own start, the character after the previous line end. If
            // there is none, rfind gives npos, and adding 1 wraps it to 0, the start of the text.
            EXPECT_LE(end - (run.err.rfind('\n', hint) + 1), 80u) << " in case " << c.caption;
        } else {
            // Stricter than having no hint: a run with its settings and picture writes nothing at
            // all to the error stream.
            EXPECT_EQ("", run.err) << " in case " << c.caption;
        }
    }
}
