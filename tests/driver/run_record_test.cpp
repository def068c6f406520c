// What a run with arguments shows and keeps: the few console lines,
// console.txt, summary.json, the --summary file, and the checked settings
// files.
#include "driver/command_line.h"
#include "command_words.h"
#include "run_fixture.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// Both tests that write this text check its values again: seed 7 in the console line and in
// summary.json, and scale_nums 2 in the settings. The fixed seed makes separate runs comparable
// line by line, and data_path ./ is why summary.json names the picture as ./astronaut_32.png.
const std::string small_para =
    "data_path ./\nImage_name astronaut_32.png\nscale_nums 2\niter_num 1\nrandom_seed 7\n";

// Lines of `text` that are no timing lines (" s " at their end).
std::string without_times(const std::string& text)
{
    // getline drops the newline and the loop puts one back, so a text without a final newline
    // gains one; both sides of a comparison therefore go through this function.
    std::istringstream in(text);
    std::string kept;
    // The length is tested first: for a line shorter than three characters, size() - 3 would wrap
    // round and compare would throw. A line such as "x: 0.12 s " is dropped, while "x: 0.12 s"
    // without the final blank is kept.
    for (std::string line; std::getline(in, line);)
        if (line.size() < 3 || line.compare(line.size() - 3, 3, " s ") != 0)
            kept += line + "\n";
    return kept;
}

// Works on its own copy and goes on searching behind the inserted text, so a `to` that contains
// `from` is not replaced again. `from` must not be empty, since an empty string is found at every
// position and the loop would not end.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class RunRecordFiles : public RunJob {
protected:
    // The job of a command line with the small settings and the picture.
    JobSettings recorded(const std::string& root)
    {
        // Each caller gets a fresh copy to change before the run. Runs within one test take
        // different roots, so that folders_in(root) finds the folder of one run alone.
        JobSettings job;
        job.with_arguments = true;
        job.pause = false;
        job.output_root = root;
        job.pictures = {"astronaut_32.png"};
        return job;
    }
};

TEST_F(RunRecordFiles, ConsoleTxtHoldsTheStageTextAndTheConsoleAFewLines)
{
    copy_picture("astronaut_32.png");
    write_para(small_para);
    // No expected exit status is -1, so a run that never sets the status fails the assertion.
    int status = -1;
    // The run without arguments is the reference for both the rec and the verbose run below; its
    // paths begin with result/, which is why their roots are replaced by that before comparing.
    const std::string stage_text = run(status);
    ASSERT_EQ(exit_complete, status);

    // Stays -1 if the inspector is never called, which no count of files can equal. The inspector
    // copies the number out because the record is only at hand during the call.
    long committed = -1;
    std::string brief;
    const std::string errors = run_with_errors(
        recorded("rec"), status, &brief,
        [&committed](const TilingWorkspace&, const std::vector<SourceTile>&, const RunRecord& record) {
            committed = record.output.files_committed();
        });
    ASSERT_EQ(exit_complete, status) << errors;
    // The folder's name ends with totals known only after tiling, so it is looked up rather than
    // built here.
    const std::vector<std::string> folders = folders_in("rec");
    ASSERT_EQ(1u, folders.size());
    const fs::path folder = fs::path("rec") / folders[0];
    // Exactly the text of the run without arguments, but for the output root
    // and the times.
    EXPECT_TRUE(without_times(stage_text) ==
                replaced(without_times(read_file(folder / "console.txt")), "rec/", "result/"));
    // The comparison above leaves the timing lines out, so a missing or doubled one would go
    // unnoticed without this count.
    EXPECT_EQ(count_of(stage_text, " s \n"), count_of(read_file(folder / "console.txt"), " s \n"));
    // The files counted are the files in the folder.
    long files = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, committed);

    // A few lines: picture and cells, seed, the note of a colour picture,
    // error, time, the final folder and the main files; never the
    // first-named folder.
    EXPECT_EQ(6u, count_of(brief, "\n")) << brief;
    EXPECT_EQ(1u, count_of(brief, "Colour picture: its grey version is tiled.\n")) << brief;
    EXPECT_NE(std::string::npos, brief.find("astronaut_32.png: 32 x 32 cells, seed 7\n")) << brief;
    // Only the start of the figure is fixed: 0.0312 passes and 0.12 does not, so small changes in
    // the tiling leave the test standing.
    EXPECT_NE(std::string::npos, brief.find("astronaut_32.png: average density error 0.0")) << brief;
    EXPECT_NE(std::string::npos, brief.find("Result: " + folder.string() + "/\n")) << brief;
    EXPECT_NE(std::string::npos, brief.find("tiling_result_black_with_init_1.png, mosaic.svg")) << brief;
    EXPECT_EQ(std::string::npos, brief.find("Creat new folder")) << brief;
    // The colour note is part of `brief`, not of the error stream, which stays empty in a
    // successful run.
    EXPECT_EQ("", errors);

    // --verbose: the stage text on the console too, then the same lines.
    JobSettings verbose = recorded("verbose");
    verbose.verbose = true;
    std::string shown;
    run_with_errors(verbose, status, &shown);
    ASSERT_EQ(exit_complete, status);
    std::istringstream lines(shown);
    std::string stage_lines;
    std::size_t brief_lines = 0;
    for (std::string line; std::getline(lines, line);) {
        // rfind with position 0 can match only at the start of the line. The picture's name covers
        // two lines, the one with the cells and the one with the error, so five prefixes can
        // account for six lines.
        const bool is_brief = line.rfind("astronaut_32.png: ", 0) == 0 ||
                              line.rfind("Result: verbose/", 0) == 0 ||
                              line.rfind("  mosaic: ", 0) == 0 || line.rfind("  also: ", 0) == 0 ||
                              line.rfind("Colour picture: ", 0) == 0;
        brief_lines += is_brief;
        // What is no brief line must be stage text, in its old order. A new kind of brief line
        // needs its prefix above, or it ends up here and breaks the comparison with the reference.
        if (!is_brief)
            stage_lines += line + "\n";
    }
    EXPECT_EQ(6u, brief_lines);
    // Compared as a whole: the texts are long.
    EXPECT_TRUE(without_times(stage_text) ==
                replaced(without_times(stage_lines), "verbose/", "result/"));

    // --quiet: the final folder alone.
    JobSettings quiet = recorded("quiet");
    quiet.quiet = true;
    std::string said;
    run_with_errors(quiet, status, &said);
    ASSERT_EQ(exit_complete, status);
    EXPECT_EQ("quiet/" + folders_in("quiet")[0] + "/\n", said);
    // Quiet shortens the console only; the record in the folder is still written.
    EXPECT_TRUE(fs::exists(fs::path("quiet") / folders_in("quiet")[0] / "console.txt"));
}

TEST_F(RunRecordFiles, SummaryJsonAndTheBatchSummaryNameEveryPictureAndFailure)
{
    copy_picture("astronaut_32.png");
    write_para(small_para);
    JobSettings job = recorded("out");
    // The good picture comes first and the missing one second, which the indexes into
    // batch["pictures"] below rely on. The failure decides the exit status of the job but leaves
    // the finished picture's results in place.
    job.pictures = {"astronaut_32.png", "missing.png"};
    job.summary = "job.json";
    int status = -1;
    run_with_errors(job, status);
    EXPECT_EQ(exit_bad_picture, status);

    const std::vector<std::string> folders = folders_in("out");
    // One folder for two pictures: the one that failed leaves none behind.
    ASSERT_EQ(1u, folders.size());
    const fs::path folder = fs::path("out") / folders[0];
    const nlohmann::json run = nlohmann::json::parse(read_file(folder / "summary.json"));
    EXPECT_EQ("./astronaut_32.png", run["picture"]);
    EXPECT_EQ("complete", run["status"]);
    EXPECT_EQ(32, run["cells"]["cols"]);
    EXPECT_EQ(32, run["cells"]["rows"]);
    EXPECT_EQ(32, run["size"]["width"]);
    EXPECT_EQ(7u, run["seed"]);
    EXPECT_EQ(2, run["settings"]["scale_nums"]);
    EXPECT_EQ(7, run["settings"]["random_seed"]);
    // The folder's name ends with the two totals.
    const std::string totals = "_" + std::to_string(run["totals"]["classes_used"].get<int>()) + "_" +
                               std::to_string(run["totals"]["patches_placed"].get<int>());
    // With 12 classes and 345 patches `totals` is "_12_345", and the last seven characters of the
    // folder's name must equal it.
    EXPECT_EQ(totals, folders[0].substr(folders[0].size() - totals.size()));
    EXPECT_GT(run["average_density_error"].get<double>(), 0);
    // The average is taken over all 1024 cells: a total of 30.72 gives 0.03. The tolerance leaves
    // room for rounding in the division.
    EXPECT_NEAR(run["totals"]["total_density_error"].get<double>() / (32 * 32),
                run["average_density_error"].get<double>(), 1e-12);
    // Must stop the test here: taking the first or last element of an empty array is undefined.
    ASSERT_FALSE(run["stage_times"].empty());
    EXPECT_EQ("source tiles", run["stage_times"][0]["stage"]);
    EXPECT_EQ("error maps", run["stage_times"].back()["stage"]);
    // Every other file of the folder, with its size.
    std::size_t listed = 0;
    for (const auto& file : run["files"]) {
        const fs::path path = folder / file["name"].get<std::string>();
        ASSERT_TRUE(fs::exists(path)) << path;
        // The sizes are those after the run has ended, so a listed file must not grow once its
        // size has been noted.
        EXPECT_EQ(fs::file_size(path), file["bytes"].get<std::uintmax_t>()) << path;
        ++listed;
    }
    std::size_t present = 0;
    // The loop above shows that each listed file exists; equal counts show that none in the folder
    // was left out. summary.json is not counted, as it does not list itself.
    for (const auto& entry : fs::directory_iterator(folder))
        present += entry.path().filename() != "summary.json";
    EXPECT_EQ(present, listed);

    const nlohmann::json batch = nlohmann::json::parse(read_file("job.json"));
    EXPECT_EQ(exit_bad_picture, batch["exit_status"]);
    ASSERT_EQ(2u, batch["pictures"].size());
    const nlohmann::json& done = batch["pictures"][0];
    EXPECT_EQ("complete", done["status"]);
    EXPECT_EQ(folder.string() + "/", done["folder"]);
    // The batch file repeats the totals of the picture's own summary.json, so the two must be
    // filled from the same figures.
    EXPECT_EQ(run["totals"], done["totals"]);
    const nlohmann::json& failed = batch["pictures"][1];
    EXPECT_EQ("bad picture", failed["status"]);
    EXPECT_EQ(exit_bad_picture, failed["exit_status"]);
    EXPECT_NE(std::string::npos,
              failed["error"].get<std::string>().find("the picture cannot be tiled: Picture ./missing.png"))
        << failed["error"];
    EXPECT_FALSE(failed.contains("folder"));
}

TEST_F(RunRecordFiles, SettingsFilesOfRunsWithArgumentsAreCheckedAsSetIs)
{
    struct Case {
        const char* caption;
        const char* text;
        const char* line;  // the one error line; "" when the file is sound
    } cases[] = {
        {"near miss", "scale_nums 2\nTarget_mx 0.8\n",
         "Ombrila: para.txt line 2: no setting is called Target_mx (did you mean Target_max?)\n"},
        {"case and two letters", "ITER_NM 2\n",
         "Ombrila: para.txt line 1: no setting is called ITER_NM (did you mean iter_num?)\n"},
        {"far from every key", "\n\ncolour red\n", "Ombrila: para.txt line 3: no setting is called colour\n"},
        {"whole number", "iter_num 1.5\nTarget_max 0.8\n",
         "Ombrila: para.txt line 1: iter_num takes a whole number from 0 to 100, not 1.5\n"},
        {"number", "Target_max 0,8\n", "Ombrila: para.txt line 1: Target_max takes a number from 0 to 1, not 0,8\n"},
        {"out of range", "scale_nums 2\niter_num -1\n",
         "Ombrila: para.txt line 2: iter_num takes a whole number from 0 to 100, not -1\n"},
        {"boolean", "box_flags yes\n", "Ombrila: para.txt line 1: box_flags takes true or false, not yes\n"},
        {"key without value", "scale_nums 2\nTarget_max\n",
         "Ombrila: para.txt line 2: Target_max has no value\n"},
        {"sound, value on the next line", "\xEF\xBB\xBFscale_nums\n2 random_seed 5\n", ""},
    };
    // para.txt is overwritten for each case and found without being named in the words. No a.png
    // is made here, so the sound case also shows that parsing does not need the picture to exist.
    for (const Case& c : cases) {
        write_para(c.text);
        const CommandLine line = parse_words({"a.png"});
        EXPECT_EQ(c.line, line.error) << c.caption;
        // *c.line is the first character, zero for the empty string, so a sound file expects
        // status 0 and a job to run.
        EXPECT_EQ(*c.line ? exit_usage : 0, line.status) << c.caption;
        EXPECT_EQ(*c.line == 0, line.run) << c.caption;
    }
    // --config is named as given.
    fs::remove("para.txt");
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // parse_words reads it.
    std::ofstream("my settings.txt") << "dynamic_mtt 0.2\n";
    EXPECT_EQ("Ombrila: my settings.txt line 1: no setting is called dynamic_mtt (did you mean "
              "dynamic_mt?)\n",
              parse_words({"-c", "my settings.txt", "a.png"}).error);
}

TEST_F(RunRecordFiles, WithoutArgumentsAnUnknownKeyIsSkippedWithAWarningOnTheErrorStream)
{
    copy_picture("astronaut_32.png");
    write_para("data_path ./\nImage_name astronaut_32.png\nscale_nums 1\niter_num 0\n"
               "Target_mx 0.8\nrandom_seed 7\n");
    int status = -1;
    std::string errors;
    const std::string out = run(status, JobInspector(), &errors);
    ASSERT_EQ(exit_complete, status);
    // One line for the word, none for its value; the reading goes on.
    EXPECT_EQ("Warning: para.txt line 5: no setting is called Target_mx, skipped (did you mean "
              "Target_max?)\n",
              errors);
    EXPECT_EQ(std::string::npos, out.find("Target_mx"));
    // Not the 0.8 of the misspelt line: the skipped value reaches no setting. The seed checked
    // next stands behind that line in the file, which shows that reading went on.
    EXPECT_NE(std::string::npos, out.find("Target max density: 0.9\n"));
    EXPECT_NE(std::string::npos, out.find("Random seed: 7\n"));
}

// The --summary file of a command line, where the word after --summary
// may be anything.
class SummaryFile : public RunRecordFiles {
protected:
    // The whole job with a quick tiling, the summary into `summary`.
    int run_into(const std::string& summary, std::string* errors = nullptr)
    {
        JobSettings job = recorded("out");
        // These settings come as overrides because the tests of this class write no para.txt; one
        // scale and no iterations keep the repeated runs short.
        job.overrides = {"scale_nums 1", "iter_num 0", "random_seed 3"};
        job.outputs = OutputSet::essential;
        job.summary = summary;
        int status = -1;
        const std::string said = run_with_errors(job, status);
        if (errors != nullptr)
            *errors = said;
        return status;
    }
    static bool is_summary_of_one(const std::string& text)
    {
        // With exceptions off, broken or empty text gives a discarded value, which is no object,
        // so the function returns false instead of throwing.
        const nlohmann::json file = nlohmann::json::parse(text, nullptr, false);
        // The order matters: value() throws on anything but an object, and the pictures are looked
        // at only once the marker is found.
        return file.is_object() && file.value("ombrila_summary", 0) == 1 &&
               file["pictures"].size() == 1 && file["pictures"][0]["status"] == "complete";
    }
};

TEST_F(SummaryFile, APictureOrAFileOfSomeoneElseIsRefusedBeforeAnythingIsMade)
{
    fs::create_directory("trap");
    for (const char* name : {"camera_40.png", "moon_100.png", "tree_70.png"})
        fs::copy_file(fs::path(OMBRILA_TEST_DATA) / "astronaut_32.png", fs::path("trap") / name);
    // Read before any run, to be compared byte for byte at the end.
    const std::string photo = read_file("trap/camera_40.png");
    std::ofstream("empty.png");
    std::ofstream("notes.txt") << "my notes\n";
    fs::create_directory("folder");
    struct Case {
        std::vector<const char*> words;
        std::string line;
    } cases[] = {
        // The file name forgotten: "trap/*.png" gave --summary the first picture.
        {{"-s", "7", "--outputs", "essential", "-q", "-o", "out", "--summary", "trap/camera_40.png",
          "trap/moon_100.png", "trap/tree_70.png"},
         "Ombrila: --summary trap/camera_40.png is a file this program did not write; nothing was "
         "tiled."},
        // One of the pictures by another name: refused though it is empty.
        {{"-o", "out", "--summary", "./empty.png", "empty.png"},
         "Ombrila: --summary ./empty.png is one of the pictures to tile; nothing was tiled."},
        {{"-o", "out", "--summary", "notes.txt", "trap/moon_100.png"},
         "Ombrila: --summary notes.txt is a file this program did not write;"},
        {{"-o", "out", "--summary", "folder", "trap/moon_100.png"},
         "Ombrila: --summary folder is a folder;"},
        {{"-o", "out", "--summary", "no/such/folder.json", "trap/moon_100.png"},
         "Ombrila: --summary no/such/folder.json cannot be made: there is no folder no/such;"},
    };
    for (const Case& c : cases) {
        CommandLine line = parse_words(c.words);
        // The words themselves are valid; the refusal comes from running the job, not from
        // parsing.
        ASSERT_TRUE(line.run) << line.error;
        int status = -1;
        const std::string errors = run_with_errors(line.job, status);
        EXPECT_EQ(exit_usage, status) << c.line;
        // Position 0 means that the errors begin with c.line, so a case may give just the start of
        // its message.
        EXPECT_EQ(0u, errors.find(c.line)) << errors;
        // All cases share the root "out", so it must still be absent after each of them, before
        // any folder for results is made.
        EXPECT_FALSE(fs::exists("out")) << c.line;
    }
    EXPECT_TRUE(photo == read_file("trap/camera_40.png"));
    EXPECT_EQ("my notes\n", read_file("notes.txt"));
    EXPECT_EQ(0u, fs::file_size("empty.png"));
}

TEST_F(SummaryFile, ASummaryIsReplacedWholeAndDevicesAndFifosAreWrittenInPlace)
{
    copy_picture("astronaut_32.png");
    // A summary of an earlier run is replaced, by a new file; through a
    // link, the link's target is.
    ASSERT_EQ(exit_complete, run_into("job.json"));
    ASSERT_TRUE(is_summary_of_one(read_file("job.json")));
    struct stat before;
    // Taken before the second run, to have the first file's inode to compare with.
    ASSERT_EQ(0, stat("job.json", &before));
    fs::create_symlink("job.json", "link.json");
    ASSERT_EQ(exit_complete, run_into("link.json"));
    EXPECT_TRUE(fs::is_symlink("link.json"));
    EXPECT_TRUE(is_summary_of_one(read_file("job.json")));
    struct stat after;
    ASSERT_EQ(0, stat("job.json", &after));
    // A new file made while the old one still exists must have another inode; writing into the old
    // file would keep the number.
    EXPECT_NE(before.st_ino, after.st_ino);

    // Devices of the test's own, like /dev/null and /dev/full: written, never
    // replaced by a file.
    const auto device = [](const char* name, unsigned minor) {
        // Making a device node needs a privilege; without it a link to the system's device stands
        // in, which is why still_a_device accepts links too.
        if (mknod(name, S_IFCHR | 0666, makedev(1, minor)) != 0)
            fs::create_symlink(std::string("/dev/") + name, name);
        return std::string(name);
    };
    const auto still_a_device = [](const std::string& path) {
        struct stat info;
        // lstat does not follow links, so a link that was replaced by a regular file is noticed.
        return lstat(path.c_str(), &info) == 0 && (S_ISCHR(info.st_mode) || S_ISLNK(info.st_mode));
    };
    const std::string null_device = device("null", 3);
    EXPECT_EQ(exit_complete, run_into(null_device));
    EXPECT_TRUE(still_a_device(null_device));
    const std::string full_device = device("full", 7);
    std::string errors;
    // Each write to this device fails for lack of space, so the job ends with a write error
    // although the tiling itself succeeds.
    EXPECT_EQ(exit_write_failed, run_into(full_device, &errors));
    EXPECT_NE(std::string::npos, errors.find("Ombrila: cannot write full: No space left on device"))
        << errors;
    EXPECT_TRUE(still_a_device(full_device));

    // A FIFO with a reader: the reader gets the summary. Read once the job
    // has ended: a summary fits in the pipe's buffer, and a FIFO replaced by
    // a file would leave the reader waiting for ever.
    ASSERT_EQ(0, mkfifo("fifo", 0600));
    // O_NONBLOCK lets the open return at once although no writer exists yet; a blocking open would
    // wait here, before the job that writes has even started. With this reader open, the job's own
    // open for writing need not wait either.
    const int reader = open("fifo", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(exit_complete, run_into("fifo", &errors)) << errors;
    std::string got;
    char buffer[4096];
    // read returns 0 once the pipe is empty and its writers have closed it, which ends the loop.
    for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<std::size_t>(n));
    close(reader);
    EXPECT_TRUE(is_summary_of_one(got)) << got;
    struct stat fifo;
    ASSERT_EQ(0, lstat("fifo", &fifo));
    EXPECT_TRUE(S_ISFIFO(fifo.st_mode));
}

} // namespace
