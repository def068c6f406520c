// The report of runs with arguments: which runs make it, and what a run
// and a batch leave for the browser.
#include "driver/command_line.h"
#include "driver/run_driver.h"

#include "command_words.h"
#include "run_fixture.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

// Checks the optional HTML report at two levels. Command lines are parsed first, without running
// anything, to see which words select the essential outputs and switch the report on. Real jobs
// then run through the fixture, and the tests read back the exit status, the error text and the
// files on disk. The job settings for those runs are built directly, not parsed, so the two levels
// fail independently.
TEST(ReportOutputs, ArgumentsGiveTheEssentialSetAndTheReport)
{
    struct Case {
        const char* caption;
        std::vector<const char*> words;
        OutputSet outputs;
        bool report;
    };
    // The two options act separately: "--outputs all --no-report" must give OutputSet::all with
    // report false, so neither may reset the other.
    const Case cases[] = {
        {"no arguments: the run of para.txt as always", {}, OutputSet::all, false},
        {"a picture", {"a.png"}, OutputSet::essential, true},
        {"every file", {"--outputs", "all", "a.png"}, OutputSet::all, true},
        {"essential asked for", {"--outputs", "essential", "a.png"}, OutputSet::essential, true},
        {"no report", {"--no-report", "a.png"}, OutputSet::essential, false},
        {"every file, no report", {"--outputs", "all", "--no-report", "a.png"}, OutputSet::all, false},
    };
    for (const Case& c : cases) {
        const CommandLine line = parse_words(c.words);
        // A rejected command line ends the test here, because its job settings would mean nothing
        // to the checks below.
        ASSERT_TRUE(line.run) << line.error << " in case " << c.caption;
        EXPECT_EQ(c.outputs, line.job.outputs) << " in case " << c.caption;
        EXPECT_EQ(c.report, line.job.report) << " in case " << c.caption;
    }
    // The report is off in plain settings and the parser turns it on, so a job built by hand has
    // to ask for it.
    EXPECT_FALSE(JobSettings().report);
    EXPECT_NE(std::string::npos, parse_words({"--help"}).output.find("report.html"));
}

// Supplies the shared settings; the tests add what differs, such as the output root.
class ReportRun : public RunJob {
protected:
    // A quiet run of the essential set with its report, on fixed settings.
    static JobSettings report_job(std::vector<std::string> pictures)
    {
        JobSettings job;
        job.with_arguments = true;
        job.pause = false;
        job.quiet = true;
        job.sync = false;
        job.patch_cache = false;
        job.outputs = OutputSet::essential;
        job.report = true;
        // The seed is fixed because the batch test looks for this 7 in the page's table.
        job.overrides = {"random_seed 7", "iter_num 1"};
        job.pictures = std::move(pictures);
        return job;
    }
};

// Pairs a good picture with an undecodable one, so the index must cover a success and a failure.
TEST_F(ReportRun, ABatchLeavesAReportPerPictureAndAnIndexWithItsFailures)
{
    copy_picture("astronaut_32.png");
    std::ofstream("broken.png") << "not a picture";
    JobSettings job = report_job({"astronaut_32.png", "broken.png"});
    job.output_root = "mosaics";
    int status = -1;
    const std::string errors = run_with_errors(job, status);
    EXPECT_EQ(exit_bad_picture, status) << errors;

    std::string folder;
    // index.html lies beside the picture's folder, hence the directory check. The last directory
    // met wins, so this relies on the batch leaving just one.
    for (const auto& entry : fs::directory_iterator("mosaics"))
        if (entry.is_directory())
            folder = entry.path().string() + "/";
    ASSERT_FALSE(folder.empty());
    for (const char* name : {"report.html", "report/atlas.png", "report/cells.js", "report/picture.png",
                             "report/outlines.png", "report/errors.png", "report/tiles/-4/0_0.png",
                             "report/leaflet/leaflet.js", "report/leaflet/leaflet.css"})
        EXPECT_TRUE(fs::is_regular_file(folder + name)) << name;
    // Only the files of the essential set besides the report.
    EXPECT_FALSE(fs::exists(folder + "all_patch.png"));
    EXPECT_FALSE(fs::exists(folder + "tiling_result_with_init_1_0.svg"));
    // summary.json lists the page, written before it.
    const nlohmann::json summary = nlohmann::json::parse(read_file(folder + "summary.json"));
    bool listed = false;
    for (const auto& file : summary["files"])
        listed = listed || file["name"] == "report.html";
    EXPECT_TRUE(listed);
    const std::string page = read_file(folder + "report.html");
    EXPECT_NE(std::string::npos, page.find("<th>seed</th><td>7</td>"));

    const std::string index = read_file("mosaics/index.html");
    // Two pictures give two cards: the failed one is counted too.
    EXPECT_EQ(2u, count_of(index, "class=\"card\""));
    EXPECT_NE(std::string::npos, index.find("broken.png"));
    EXPECT_NE(std::string::npos, index.find("report.html"));
    // A page of the user's at that name is never replaced.
    std::ofstream("mosaics/index.html") << "<!DOCTYPE html><p>mine</p>";
    // The same job writes to the same root, so this batch meets the page planted above.
    run_with_errors(job, status);
    EXPECT_NE(exit_complete, status);
    EXPECT_EQ("<!DOCTYPE html><p>mine</p>", read_file("mosaics/index.html"));
}

TEST_F(ReportRun, WithoutTheViewerTheReportShowsThePreview)
{
    copy_picture("astronaut_32.png");
    setenv("OMBRILA_LEAFLET_DIR", "no_such_folder", 1);
    int status = -1;
    const std::string errors = run_with_errors(report_job({"astronaut_32.png"}), status);
    // Cleared before the assertion, which would leave the test on failure and let the setting
    // reach later tests in this process.
    unsetenv("OMBRILA_LEAFLET_DIR");
    // A missing viewer costs one message, not the run's success.
    ASSERT_EQ(exit_complete, status) << errors;
    EXPECT_EQ(1u, count_of(errors, "needs Leaflet"));
    const std::string folder = only_result_folder().string() + "/";
    const std::string page = read_file(folder + "report.html");
    EXPECT_EQ(std::string::npos, page.find("leaflet.js"));
    EXPECT_NE(std::string::npos, page.find("src=\"preview.png\""));
    // Tiles are left out along with the viewer, while the report's picture is still written.
    EXPECT_FALSE(fs::exists(folder + "report/tiles"));
    EXPECT_TRUE(fs::is_regular_file(folder + "report/picture.png"));
}
