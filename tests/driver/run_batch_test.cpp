// Jobs with pictures on the command line: batches and the essential outputs.
#include "run_fixture.h"
#include "../support/result_files.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

namespace {

using RunBatch = RunJob;

const std::vector<std::string> small_settings = {"scale_nums 2", "iter_num 0", "random_seed 4"};

// A short fixed-seed job on the small picture, as a command line gives it.
JobSettings small_job()
{
    JobSettings job;
    job.overrides = small_settings;
    job.pause = false;
    job.pictures = {"astronaut_32.png"};
    return job;
}

TEST_F(RunBatch, EachPictureOfABatchGetsWhatASingleRunGives)
{
    copy_picture("astronaut_32.png");
    copy_picture("horse_80x66.png");
    JobSettings batch;
    batch.overrides = small_settings;
    batch.output_root = "batch";
    batch.pause = false;
    batch.pictures = {"astronaut_32.png", "missing.png", "horse_80x66.png"};
    int status = -1;
    std::string out;
    run_with_errors(batch, status, &out);
    EXPECT_EQ(exit_bad_picture, status);  // one picture failed, the others went on
    const std::string summary = out.substr(out.rfind("Batch of 3 pictures:"));
    EXPECT_NE(std::string::npos, summary.find("missing.png")) << summary;
    // The failure's line names the cause the picture check found.
    EXPECT_NE(std::string::npos,
              summary.find("FAILED (the picture cannot be tiled: Picture ./missing.png: "))
        << summary;
    const std::vector<std::string> folders = folders_in("batch");
    ASSERT_EQ(2u, folders.size());
    for (const std::string& folder : folders)
        EXPECT_NE(std::string::npos, summary.find("batch/" + folder + "/")) << summary;

    // The second tiled picture reused the first one's patch sets; a single
    // run of it gives the same files, byte for byte (PNGs by their rows).
    JobSettings single = batch;
    single.output_root = "single";
    single.pictures = {"horse_80x66.png"};
    run_with_errors(single, status);
    ASSERT_EQ(exit_complete, status);
    ASSERT_EQ(1u, folders_in("single").size());
    const std::string horse = folders_in("single")[0];
    EXPECT_EQ(horse, folders[1]);
    const auto from_batch = result_files(fs::path("batch") / folders[1]);
    const auto alone = result_files(fs::path("single") / horse);
    EXPECT_GT(alone.size(), 25u);
    ASSERT_EQ(alone.size(), from_batch.size());
    for (const auto& [name, bytes] : alone) {
        ASSERT_EQ(1u, from_batch.count(name)) << name;
        EXPECT_TRUE(bytes == from_batch.at(name)) << name << " differs";
    }
}

TEST_F(RunBatch, EssentialOutputsGiveTheSameMosaicWithoutTheDiagnosticImages)
{
    copy_picture("astronaut_32.png");
    JobSettings job = small_job();
    job.output_root = "all";
    int status = -1;
    run_with_errors(job, status);
    ASSERT_EQ(exit_complete, status);
    job.output_root = "essential";
    job.outputs = OutputSet::essential;
    run_with_errors(job, status);
    ASSERT_EQ(exit_complete, status);

    const auto all = result_files(fs::path("all") / folders_in("all").at(0));
    const auto essential = result_files(fs::path("essential") / folders_in("essential").at(0));
    std::set<std::string> names;
    for (const auto& file : essential)
        names.insert(file.first);
    EXPECT_EQ((std::set<std::string>{"2_scale_patch_data_0.10_0.26_0.58.txt", "New.txt",
                                     "all_data.txt", "divide_with_init_1.png", "error.txt",
                                     "error_map.png", "mosaic.svg", "patch_data.txt", "preview.png",
                                     "result_num.txt", "seed.txt", "selected_data.txt",
                                     "tiling_result_black_with_init_1.png",
                                     "tiling_result_with_init_1.png"}),
              names);
    for (const auto& [name, bytes] : essential)
        EXPECT_TRUE(bytes == all.at(name)) << name << " differs from the full run's";
}

} // namespace

namespace {

TEST_F(RunBatch, TheProgressLineGoesToTheErrorStreamAndIsErasedAtTheEnd)
{
    copy_picture("astronaut_32.png");
    JobSettings job = small_job();
    job.progress = true;
    int status = -1;
    std::string out;
    const std::string err = run_with_errors(job, status, &out);
    ASSERT_EQ(exit_complete, status);
    EXPECT_NE(std::string::npos, err.find("% done, ")) << err;
    // The files written, and those still queued when there are any.
    EXPECT_NE(std::string::npos, err.find(" files written")) << err;
    EXPECT_NE(std::string::npos, std::min(err.find(" files written\033[K"), err.find(" to write\033[K"))) << err;
    // Each drawing starts at the line's beginning; the last thing is the erase.
    EXPECT_EQ(0u, err.find('\r')) << err;
    ASSERT_GE(err.size(), 4u);
    EXPECT_EQ("\r\033[K", err.substr(err.size() - 4));
    // Standard output is no terminal here: it holds none of the line.
    EXPECT_EQ(std::string::npos, out.find("% done"));
    EXPECT_EQ(std::string::npos, out.find('\r'));
}

} // namespace

namespace {

TEST_F(RunBatch, QuietRunsPrintOnlyTheResultFolderAndKeepTheirWarnings)
{
    copy_picture("astronaut_32.png");
    JobSettings job = small_job();
    job.overrides.push_back("Target_max 5");
    job.quiet = true;
    int status = -1;
    std::string out;
    const std::string err = run_with_errors(job, status, &out);
    ASSERT_EQ(exit_complete, status) << err;
    ASSERT_EQ(1u, folders_in("result").size());
    EXPECT_EQ("result/" + folders_in("result")[0] + "/\n", out);
    EXPECT_NE(std::string::npos, err.find("Target_max 5 is outside 0..1, using 1.")) << err;
}

} // namespace

namespace {

// Names from a copied disk: Latin-1 bytes that are no UTF-8, and control
// characters that a terminal would obey.
TEST_F(RunBatch, PictureNamesThatAreNoUtf8OrHoldControlCharactersAreTiledAndShownEscaped)
{
    const std::string latin1 = "caf\xe9.png";
    const std::string control = "horse\x1b[2J.png";
    fs::copy_file(fs::path(OMBRILA_TEST_DATA) / "astronaut_32.png", latin1);
    fs::copy_file(fs::path(OMBRILA_TEST_DATA) / "horse_80x66.png", control);
    JobSettings job = small_job();
    job.with_arguments = true;
    job.pictures = {latin1, control};
    job.summary = "job.json";
    int status = -1;
    std::string out;
    const std::string err = run_with_errors(job, status, &out);
    EXPECT_EQ(exit_complete, status) << err;
    EXPECT_EQ(2u, folders_in("result").size());
    // The console shows the bytes escaped, and never the raw ones.
    EXPECT_NE(std::string::npos, out.find("caf\\xe9.png: 32 x 32 cells")) << out;
    EXPECT_NE(std::string::npos, out.find("horse\\x1b[2J.png: 80 x 66 cells")) << out;
    EXPECT_NE(std::string::npos, out.find("Result: result/caf\\xe9_")) << out;
    EXPECT_EQ(std::string::npos, (out + err).find('\xe9'));
    EXPECT_EQ(std::string::npos, (out + err).find('\x1b'));
    // The JSON files are UTF-8: the undecodable byte is U+FFFD.
    const nlohmann::json summary = nlohmann::json::parse(read_file("job.json"));
    ASSERT_EQ(2u, summary["pictures"].size());
    EXPECT_EQ("./caf\xef\xbf\xbd.png", summary["pictures"][0]["picture"]);
    EXPECT_EQ("complete", summary["pictures"][0]["status"]);
    EXPECT_EQ("./" + control, summary["pictures"][1]["picture"]);
    for (const std::string& folder : folders_in("result"))
        EXPECT_NO_THROW(nlohmann::json::parse(read_file(fs::path("result") / folder / "summary.json")))
            << folder;
}

} // namespace
