// Runs that fail, meet another run or a left-over folder, or are
// interrupted: the exit status, the message, and never a folder that looks
// complete when it is not.
#include "run_fixture.h"
#include "io/run_folder.h"

#include <nlohmann/json.hpp>

#include <opencv2/core.hpp>

#include <sys/file.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <thread>

namespace {

// The picture and the settings show up in the folder name: scale_nums 2 and iter_num 0 become the
// 2(0) in first_name below, so the two strings must change together. The fixed seed makes a second
// run repeat the first one's result.
const char* const small_run = "Image_name astronaut_32.png scale_nums 2 iter_num 0 random_seed 4";
// The name a run gives its folder at the start, before it has totals to append. The tests tell the
// later states apart by what follows it: two numbers, _unfinished or _2.
const char* const first_name = "astronaut_32_0.15_2(0)_(0.90,0.10)_dif11";

// A folder is complete when it carries its totals: "<first name>_<n>_<n>".
bool looks_complete(const std::string& folder)
{
    // The added underscore keeps the bare first name out: a folder that has no totals yet does not
    // match.
    const std::string head = std::string(first_name) + "_";
    // Searching backwards from position 0 can match at the start alone, which makes this a prefix
    // test.
    if (folder.rfind(head, 0) != 0)
        return false;
    const std::string rest = folder.substr(head.size());
    const std::size_t cut = rest.find('_');
    // For a rest of 12_34 the cut is at 2 and the other characters are digits, so it passes. A
    // rest of unfinished has no underscore and fails, and so does the lone 2 of a folder that
    // merely avoided a name in use.
    return cut != std::string::npos && rest.find_first_not_of("0123456789_") == std::string::npos;
}

class RunFailures : public RunJob {
protected:
    // A batch of two pictures whose first one fails: its results below out/,
    // its summary in job.json.
    JobSettings two_picture_batch()
    {
        copy_picture("astronaut_32.png");
        copy_picture("horse_80x66.png");
        write_para(small_run);
        JobSettings job;
        job.with_arguments = true;
        job.pause = false;
        job.output_root = "out";
        job.summary = "job.json";
        job.pictures = {"astronaut_32.png", "horse_80x66.png"};
        return job;
    }
};

TEST_F(RunFailures, FailedWritesEndTheRunAndSetTheFolderAside)
{
    struct Case {
        const char* caption;
        const char* file;      // the file whose write fails
        long long after_bytes; // how much of it is written first
    } cases[] = {
        {"full disk at a text file", "error.txt", 100},
        {"full disk at the mosaic", "tiling_result_black_with_init_1.png", 4096},
        {"full disk at the first file", "seed.txt", 0},
        {"full disk at the SVG", "tiling_result_with_init_1_0.svg", 1000},
    };
    copy_picture("astronaut_32.png");
    write_para(small_run);
    for (const Case& c : cases) {
        fs::remove_all("result");
        JobSettings job;
        job.prepare_output = [&c](RunOutput& output) { output.inject_fault(c.file, c.after_bytes); };
        int status = -1;
        const std::string err = run_with_errors(job, status);
        EXPECT_EQ(exit_write_failed, status) << " in case " << c.caption;
        // The file is named where it lies after the run: in the set-aside folder.
        EXPECT_NE(std::string::npos, err.find(std::string("Ombrila: cannot write result/") + first_name +
                                              "_unfinished/" + c.file + ": No space left on device\n"))
            << err << " in case " << c.caption;
        const std::vector<std::string> folders = folders_in("result");
        ASSERT_EQ(1u, folders.size()) << " in case " << c.caption;
        EXPECT_EQ(std::string(first_name) + "_unfinished", folders[0]) << " in case " << c.caption;
        EXPECT_NE(std::string::npos, err.find("the unfinished results are in result/" + folders[0]))
            << " in case " << c.caption;
        // Nothing stands under the failed file's name, not even a part of it.
        EXPECT_FALSE(fs::exists(fs::path("result") / folders[0] / c.file)) << " in case " << c.caption;
    }
}

// Partial files anywhere below `root`.
std::vector<std::string> partial_files(const fs::path& root)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.path().extension() == ".part")
            found.push_back(entry.path().string());
    return found;
}

TEST_F(RunFailures, WhatARunThrowsEndsItsPictureAndTheBatchGoesOn)
{
    struct Case {
        const char* caption;
        const char* stage;        // the first picture's stage that throws; "" none
        std::function<void()> thrown;
        const char* file;         // or the file whose opening runs out of memory
        int status;
        std::string cause;        // the error line, after "Ombrila: "
    } cases[] = {
        {"bad_alloc", "patch sets", [] { throw std::bad_alloc(); }, "", exit_out_of_memory,
         "out of memory at the stage \"patch sets\"; tile a smaller picture (--cells) or free memory"},
        {"OpenCV out of memory", "final results",
         [] { throw cv::Exception(cv::Error::StsNoMem, "Failed to allocate 99 bytes", "f", "x.cpp", 1); },
         "", exit_out_of_memory,
         "out of memory at the stage \"final results\" (Failed to allocate 99 bytes); tile"},
        {"logic error", "tiling 2*2 patches", [] { throw std::logic_error("index out of range"); }, "",
         exit_internal_error,
         "internal error at the stage \"tiling 2*2 patches\": index out of range; please report it"},
        {"unknown type", "error maps", [] { throw 7; }, "", exit_internal_error,
         "internal error at the stage \"error maps\": an exception of unknown type"},
        {"an image's job runs out of memory", "", {}, "tiling_result_black_with_init_1.png",
         exit_out_of_memory, "cannot write out/" + std::string(first_name) +
                                 "_unfinished/tiling_result_black_with_init_1.png: Cannot allocate memory"},
        {"a file of the main thread runs out of memory", "", {}, "New.txt", exit_out_of_memory,
         "out of memory at the stage \"loading the picture\""},
    };
    const JobSettings batch = two_picture_batch();
    for (const Case& c : cases) {
        fs::remove_all("out");
        JobSettings job = batch;
        int picture = 0;
        job.prepare_output = [&c, &picture](RunOutput& output) {
            if (++picture == 1 && *c.file)
                output.inject_out_of_memory(c.file);
        };
        job.stage_hook = [&c, &picture](const std::string& stage) {
            if (picture == 1 && stage == c.stage)
                c.thrown();
        };
        int status = -1;
        std::string out;
        const std::string err = run_with_errors(job, status, &out);
        EXPECT_EQ(c.status, status) << c.caption;
        // One line with the cause, one with the folder.
        EXPECT_EQ(1u, count_of(err, "Ombrila: " + c.cause)) << err << " in case " << c.caption;
        EXPECT_EQ(2u, count_of(err, "\n")) << err << " in case " << c.caption;
        const std::string aside = "out/" + std::string(first_name) + "_unfinished/";
        EXPECT_NE(std::string::npos, err.find("Ombrila: the unfinished results are in " + aside))
            << err << " in case " << c.caption;
        // The second picture is tiled all the same.
        const std::vector<std::string> folders = folders_in("out");
        ASSERT_EQ(2u, folders.size()) << c.caption;
        EXPECT_EQ(std::string(first_name) + "_unfinished", folders[0]) << c.caption;
        EXPECT_EQ(0u, folders[1].rfind("horse_80x66_", 0)) << folders[1];
        EXPECT_EQ(std::string::npos, folders[1].find("unfinished")) << folders[1];
        EXPECT_TRUE(partial_files("out").empty()) << partial_files("out")[0];
        EXPECT_NE(std::string::npos, out.find("FAILED (" + c.cause)) << out;
        const nlohmann::json summary = nlohmann::json::parse(read_file("job.json"));
        ASSERT_EQ(2u, summary["pictures"].size()) << c.caption;
        EXPECT_EQ(c.status, summary["pictures"][0]["exit_status"]) << c.caption;
        EXPECT_EQ(c.status == exit_out_of_memory ? "out of memory" : "internal error",
                  summary["pictures"][0]["status"])
            << c.caption;
        EXPECT_EQ(aside, summary["pictures"][0]["folder"]) << c.caption;
        EXPECT_EQ("complete", summary["pictures"][1]["status"]) << c.caption;
        EXPECT_EQ(c.status, summary["exit_status"]) << c.caption;
    }
}

// An image's job that throws something other than a lack of memory: the
// picture ends as an internal error with the job's text, nothing is left
// half-made or waiting, and the batch goes on. A candidate image of the
// patch-set search makes the search itself throw, on its way out of the
// console it prints through.
TEST_F(RunFailures, AnImagesJobThatThrowsEndsItsPictureAsAnInternalError)
{
    struct Case {
        const char* caption;
        const char* file;  // the image whose job throws
        std::function<void()> thrown;
        std::string text;  // in the error line and the summary's error
    } cases[] = {
        {"logic error", "tiling_result_black_with_init_1.png",
         [] { throw std::logic_error("a painter's invariant"); },
         "a painter's invariant (in the job writing tiling_result_black_with_init_1.png)"},
        {"unknown type", "tiling_result_black_with_init_1.png", [] { throw 7; },
         "an exception of unknown type (in the job writing tiling_result_black_with_init_1.png)"},
        {"a candidate image of the search", "patch_front", [] { throw std::logic_error("drawn"); },
         "drawn (in the job writing patch_front"},
    };
    JobSettings batch = two_picture_batch();
    batch.patch_cache = false;
    for (const Case& c : cases) {
        fs::remove_all("out");
        JobSettings job = batch;
        int picture = 0;
        job.prepare_output = [&c, &picture](RunOutput& output) {
            if (++picture == 1)
                output.inject_exception(c.file, c.thrown);
        };
        int status = -1;
        const std::string err = run_with_errors(job, status);
        EXPECT_EQ(exit_internal_error, status) << err << " in case " << c.caption;
        const std::string& cause = c.text;
        EXPECT_EQ(1u, count_of(err, cause)) << err << " in case " << c.caption;
        EXPECT_NE(std::string::npos, err.find("; please report it")) << err << " in case " << c.caption;
        EXPECT_EQ(0u, err.find("Ombrila: internal error at the stage \"")) << err << " in case " << c.caption;
        const std::vector<std::string> folders = folders_in("out");
        ASSERT_EQ(2u, folders.size()) << c.caption;
        EXPECT_EQ(std::string(first_name) + "_unfinished", folders[0]) << c.caption;
        EXPECT_EQ(0u, folders[1].rfind("horse_80x66_", 0)) << folders[1];
        EXPECT_TRUE(partial_files("out").empty()) << partial_files("out")[0];
        const nlohmann::json summary = nlohmann::json::parse(read_file("job.json"));
        ASSERT_EQ(2u, summary["pictures"].size()) << c.caption;
        EXPECT_EQ(exit_internal_error, summary["pictures"][0]["exit_status"]) << c.caption;
        EXPECT_EQ("internal error", summary["pictures"][0]["status"]) << c.caption;
        EXPECT_NE(std::string::npos, summary["pictures"][0]["error"].get<std::string>().find(cause))
            << c.caption;
        EXPECT_EQ("complete", summary["pictures"][1]["status"]) << c.caption;
    }
}

TEST_F(RunFailures, AFolderHeldByALiveRunIsLeftAlone)
{
    copy_picture("astronaut_32.png");
    write_para(small_run);
    // Another run holds the folder: its lock stands for the live process.
    const fs::path held = fs::path("result") / first_name;
    fs::create_directories(held);
    // 99 is a marker: these runs use seed 4, so a run that wrote its own seed.txt here would
    // change the content.
    std::ofstream(held / "seed.txt") << "99\n";
    // flock works on a descriptor, and a directory can be opened for reading only.
    const int fd = open(held.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // flock locks belong to the open file description, so the lock of this
    // descriptor stops the run's own attempt as another process's would.
    ASSERT_EQ(0, flock(fd, LOCK_EX | LOCK_NB));

    int status = -1;
    std::string out;
    const std::string err = run_with_errors(JobSettings(), status, &out);
    // Closing the descriptor drops the lock, so it has to come after the run; closed earlier, the
    // folder would look left over instead of in use.
    close(fd);
    EXPECT_EQ(exit_complete, status) << err;
    EXPECT_NE(std::string::npos, err.find("is in use by another run; this run writes to result/" +
                                          std::string(first_name) + "_2/"));
    EXPECT_NE(std::string::npos, out.find("Creat new folder: result/" + std::string(first_name) + "_2/"));
    EXPECT_EQ("99\n", read_file(held / "seed.txt"));
    // The marker file is still the single entry, so the run added nothing to the held folder, not
    // even a temporary file.
    EXPECT_EQ(1u, std::distance(fs::directory_iterator(held), fs::directory_iterator()));
}

// The difference from the test above is that nobody holds a lock on the folder, so the run may
// rename it and take the name for itself.
TEST_F(RunFailures, ALeftOverFolderIsSetAsideAndTheRunStartsAfresh)
{
    copy_picture("astronaut_32.png");
    write_para(small_run);
    // What a killed run leaves: its first-named folder, a half-written file.
    const fs::path left = fs::path("result") / first_name;
    fs::create_directories(left);
    // One line serves as the marker. If the new run appended to this file, its density map would
    // count 33 lines instead of 32.
    std::ofstream(left / "New.txt") << "0.5,0.5,\n";
    // These are the first four bytes of a PNG signature. The hex escape ends before the P, which
    // is no hex digit.
    std::ofstream(left / "error_map.png.part") << "\x89PNG";

    int status = -1;
    const std::string err = run_with_errors(JobSettings(), status);
    EXPECT_EQ(exit_complete, status) << err;
    EXPECT_NE(std::string::npos, err.find("was left by a run that did not finish; renamed it to "
                                          "result/" + std::string(first_name) + "_unfinished/"));
    const std::vector<std::string> folders = folders_in("result");
    ASSERT_EQ(2u, folders.size());
    // The indexes need the names in ascending order: the totals start with a digit, which sorts
    // before the u of unfinished.
    EXPECT_TRUE(looks_complete(folders[0])) << folders[0];
    EXPECT_EQ(std::string(first_name) + "_unfinished", folders[1]);
    EXPECT_EQ("0.5,0.5,\n", read_file(fs::path("result") / folders[1] / "New.txt"));
    // The new run's files are its own: one density map of 32 rows.
    EXPECT_EQ(32u, count_of(read_file(fs::path("result") / folders[0] / "New.txt"), "\n"));
    EXPECT_EQ(1u, count_of(read_file(fs::path("result") / folders[0] / "result_num.txt"), "times: "));
}

TEST_F(RunFailures, TheSameResultTwiceKeepsBothFolders)
{
    copy_picture("astronaut_32.png");
    write_para(small_run);
    int status = -1;
    run_with_errors(JobSettings(), status);
    ASSERT_EQ(exit_complete, status);
    const std::string first = folders_in("result").at(0);
    run_with_errors(JobSettings(), status);
    ASSERT_EQ(exit_complete, status);
    const std::vector<std::string> folders = folders_in("result");
    ASSERT_EQ(2u, folders.size());
    EXPECT_EQ(first, folders[0]);
    EXPECT_EQ(first + "_2", folders[1]);
}

TEST_F(RunFailures, ASelectorThatCrashesIsReportedAndTheRunGoesOn)
{
    copy_picture("astronaut_32.png");
    write_para("Image_name astronaut_32.png box_flags true scale_nums 1 iter_num 0 random_seed 3");
    // The script stands in for the selector. A wrong first argument makes it exit with 9, which
    // would not give the signal message expected below; with the right one it sends SIGABRT to its
    // own shell, so the run sees a death by signal and not an exit status.
    std::ofstream("Selvane") << "#!/bin/sh\n[ \"$1\" = ./astronaut_32.png ] || exit 9\nkill -ABRT $$\n";
    fs::permissions("Selvane", fs::perms::owner_all);
    // A named object lives to the end of the test and so covers the whole run; an unnamed
    // temporary would be gone before it.
    const DisplayForSelector display;
    int status = -1;
    std::string out;
    run_with_errors(JobSettings(), status, &out);
    EXPECT_EQ(exit_complete, status);
    EXPECT_NE(std::string::npos, out.find("Selvane ended abnormally (signal 6, Aborted); reading "
                                          "flag.txt as it stands."))
        << out;
    // This text shows that the run went on past the crashed selector.
    EXPECT_NE(std::string::npos, out.find("compute over!"));
}

// The program itself, stopped by a signal while it writes, then started again.
TEST_F(RunFailures, AnInterruptedRunSaysSoAndLeavesNoTruncatedFile)
{
    copy_picture("astronaut_32.png");
    // Without scale_nums and iter_num the defaults apply, hence the 3(3) in the folder name below.
    // The longer run leaves time for the signal to arrive while images are being written.
    write_para("Image_name astronaut_32.png random_seed 4");
    struct Case {
        int signal_number;
        // The status is 128 plus the signal number: 128 + 15 for SIGTERM, 128 + 2 for SIGINT.
        int expected_status;
        const char* name;
    } cases[] = {{SIGTERM, 143, "SIGTERM"}, {SIGINT, 130, "SIGINT"}};
    for (const Case& c : cases) {
        fs::remove_all("result");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int log = open("run.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // Both streams share one open file and its offset, so neither overwrites the other's
            // text.
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
            execl(OMBRILA_BINARY, OMBRILA_BINARY, static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit ends the child without running the test
            // program's exit handlers a second time.
            _exit(127);
        }
        // Once the run writes its images: the first stands for the stage
        // at work, whatever the speed of the machine.
        const fs::path folder = "result/astronaut_32_0.15_3(3)_(0.90,0.10)_dif11";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool writing = false;
        while (!writing && std::chrono::steady_clock::now() < deadline) {
            // The folder does not exist at first. With an error code the iterator is then simply
            // empty, where the other constructor would throw.
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(folder, error))
                writing = writing || entry.path().extension() == ".png";
            if (!writing)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // This does not stop the test, so the child is still signalled and collected after a
        // timeout.
        EXPECT_TRUE(writing) << " in case " << c.name;
        kill(child, c.signal_number);
        int wait_status = 0;
        ASSERT_EQ(child, waitpid(child, &wait_status, 0));
        // The program must catch the signal and exit by itself; a plain death by the signal fails
        // here, before the status is compared.
        ASSERT_TRUE(WIFEXITED(wait_status)) << " in case " << c.name;
        EXPECT_EQ(c.expected_status, WEXITSTATUS(wait_status)) << " in case " << c.name;
        const std::string log = read_file("run.log");
        EXPECT_NE(std::string::npos, log.find(std::string("Ombrila: interrupted by ") + c.name +
                                              "; the unfinished results are in result/"))
            << log;
        const std::vector<std::string> folders = folders_in("result");
        ASSERT_EQ(1u, folders.size()) << " in case " << c.name;
        EXPECT_EQ("astronaut_32_0.15_3(3)_(0.90,0.10)_dif11_unfinished", folders[0]);
        // Every file under a final name is whole: each image decodes.
        int images = 0;
        for (const auto& entry : fs::directory_iterator(fs::path("result") / folders[0])) {
            if (entry.path().extension() != ".png")
                continue;
            ++images;
            const std::string bytes = read_file(entry.path());
            // A PNG ends with a 12-byte IEND chunk: length, type and checksum of 4 bytes each. The
            // size check also keeps the subtraction below from wrapping around.
            ASSERT_GE(bytes.size(), 12u) << entry.path();
            // The type stands 8 bytes before the end, so a file cut anywhere in its last chunk or
            // earlier does not match.
            EXPECT_EQ(0, bytes.compare(bytes.size() - 8, 4, "IEND")) << entry.path();
        }
        // Without this, a folder with no images would pass the loop unchecked.
        EXPECT_GT(images, 0) << " in case " << c.name;
    }
}

} // namespace
