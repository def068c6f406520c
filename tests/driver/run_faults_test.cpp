// The program itself against what a batch job or a careless user does:
// signals, FIFOs in the place of input files, cut pictures, odd values on
// the command line, long batches under a low limit of open files.
#include "run_fixture.h"

#include <nlohmann/json.hpp>

#include <opencv2/imgcodecs.hpp>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Runs the real program as a child process in the fixture's temporary directory and judges it from
// outside, by exit status, the text in run.log and what lies under the output folder.
// start_program forks and returns the child's pid; that pid goes to wait_for, which reaps the
// child and yields an Ended. Where a test must act in the middle of a run, it polls with
// wait_until for a visible sign, such as a finished image or a pid file, and then sends a signal.
// Each start empties run.log, so a test has to read it before starting the next run.
struct Ended {
    bool in_time = false; // ended before the deadline (else killed)
    int status = -1;      // exit status, or 128 + the signal that ended it
};

using RunFaults = RunJob;

// Starts Ombrila with `arguments`, its output in run.log; `prepare` runs in
// the child before the program starts.
pid_t start_program(const std::vector<std::string>& arguments,
                    const std::function<void()>& prepare = {})
{
    // The child inherits the working directory that the fixture set, so relative names such as
    // run.log and para.txt mean the same files on both sides.
    const pid_t child = fork();
    if (child != 0)
        return child;
    const int log = open("run.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Both streams share one open file and so one write position: messages follow each other in
    // the log instead of overwriting one another.
    dup2(log, STDOUT_FILENO);
    dup2(log, STDERR_FILENO);
    // Runs after the redirection, so a test can replace standard output once more while the error
    // stream still reaches run.log. Environment and resource limits set here survive execv and
    // leave the test process unchanged.
    if (prepare)
        prepare();
    // Holds pointers into `arguments`, not copies; the strings stay alive until execv replaces the
    // process image.
    std::vector<char*> argv{const_cast<char*>(OMBRILA_BINARY)};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(OMBRILA_BINARY, argv.data());
    // Reached when execv fails. _exit skips the exit handlers and buffered output inherited from
    // the test process, which would otherwise run or appear twice.
    _exit(127);
}

// Waits for the child at most `seconds`, then kills it.
Ended wait_for(pid_t child, int seconds)
{
    // Returned unchanged on a timeout: in_time false and status -1.
    Ended ended;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs and leaves `status` alone;
    // another result ends the loop.
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(child, SIGKILL);
            // A blocking wait after SIGKILL reaps the child, so that no zombie stays behind for
            // later tests.
            waitpid(child, &status, 0);
            return ended;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ended.in_time = true;
    // WEXITSTATUS has a meaning only after a normal exit. A child killed by SIGTERM (15) gives 128
    // + 15 = 143, the same value as a child that exits with 143 itself.
    ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return ended;
}

// Waits until `ready` holds (at most 60 s).
bool wait_until(const std::function<bool()>& ready)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    // The condition is tested before the clock, so one that already holds returns true without a
    // sleep.
    while (!ready()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Looks for a .png directly in `folder`, not in its subfolders. A folder that does not exist yet
// sets `error` and gives an empty range, hence false, so a test may poll before the run has made
// it.
bool folder_holds_an_image(const fs::path& folder)
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.path().extension() == ".png")
            return true;
    return false;
}

} // namespace

// Two runs in one directory: the first gets SIGHUP (1) and must end with 128 + 1 = 129, the second
// meets SIGPIPE (13) and must end with 141.
TEST_F(RunFaults, HangUpAndBrokenPipeEndTheRunAsAnInterruptDoes)
{
    copy_picture("astronaut_32.png");
    write_para("Image_name astronaut_32.png random_seed 4");
    // The name without the two totals, which a folder gets at the end of a complete run; the
    // numbers are the defaults, as para.txt sets just the picture and the seed.
    const fs::path first = "result/astronaut_32_0.15_3(3)_(0.90,0.10)_dif11";

    const pid_t hung_up = start_program({});
    // Waiting for an image makes the signal arrive when the folder already has results to set
    // aside.
    ASSERT_TRUE(wait_until([&] { return folder_holds_an_image(first); }));
    kill(hung_up, SIGHUP);
    const Ended hang_up = wait_for(hung_up, 60);
    ASSERT_TRUE(hang_up.in_time);
    EXPECT_EQ(129, hang_up.status);
    EXPECT_NE(std::string::npos,
              read_file("run.log").find("Ombrila: interrupted by SIGHUP; the unfinished results are in " +
                                        first.string() + "_unfinished/"))
        << read_file("run.log");
    // The set-aside folder must be the sole entry, which shows that it was renamed and not copied.
    EXPECT_EQ((std::vector<std::string>{first.filename().string() + "_unfinished"}),
              folders_in("result"));

    // Standard output into a pipe nobody reads, as "Ombrila | head -1" after head ends.
    int pipe_ends[2];
    ASSERT_EQ(0, pipe(pipe_ends));
    // This replaces standard output alone; the SIGPIPE message is looked for in run.log, which the
    // error stream still reaches. The child closes its own copy of the read end, since a pipe with
    // an open read end does not raise SIGPIPE.
    const pid_t piped = start_program({"--seed", "4", "astronaut_32.png"}, [&] {
        close(pipe_ends[0]);
        dup2(pipe_ends[1], STDOUT_FILENO);
    });
    // The parent's read end must go too before writes can fail. What the child writes earlier just
    // lands in the pipe's buffer.
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    const Ended broken = wait_for(piped, 60);
    ASSERT_TRUE(broken.in_time);
    EXPECT_EQ(141, broken.status);
    EXPECT_NE(std::string::npos, read_file("run.log").find("Ombrila: interrupted by SIGPIPE"))
        << read_file("run.log");
    for (const std::string& folder : folders_in("result"))
        EXPECT_NE(std::string::npos, folder.find("_unfinished")) << folder;
}

// Opening a FIFO for reading normally blocks until a writer comes, and here none does. A program
// that simply opened it would run into the 60 s deadline and show up as in_time false.
TEST_F(RunFaults, FifosAndDevicesAsInputFilesGetOneLineAndNeverAHang)
{
    copy_picture("astronaut_32.png");
    ASSERT_EQ(0, mkfifo("fifo", 0600));
    struct Case {
        const char* caption;
        std::vector<std::string> arguments;
        const char* setup;  // "para" or "flag": that file is a FIFO
        int status;
        std::string line;
    } cases[] = {
        {"--config FIFO", {"--config", "fifo", "astronaut_32.png"}, "", exit_usage,
         "fifo is a FIFO (named pipe), not a regular file"},
        {"--config /dev/zero", {"--config", "/dev/zero", "astronaut_32.png"}, "", exit_usage,
         "/dev/zero is a device, not a regular file"},
        {"para.txt FIFO", {"--set", "scale_nums=1", "--set", "iter_num=0", "astronaut_32.png"},
         "para", exit_usage,
         "Ombrila: settings file para.txt is a FIFO (named pipe), not a regular file"},
        {"flag.txt FIFO, no box selection",
         {"--set", "scale_nums=1", "--set", "iter_num=0", "astronaut_32.png"}, "flag",
         exit_complete, "Warning: flag.txt is a FIFO (named pipe), not a regular file"},
    };
    for (const Case& c : cases) {
        // Clears what the previous case left, so that a FIFO from one case cannot decide the next;
        // removing a missing file is no error.
        fs::remove("para.txt");
        fs::remove("flag.txt");
        if (std::string(c.setup) == "para") {
            ASSERT_EQ(0, mkfifo("para.txt", 0600));
        }
        // The one case that must still complete: an unusable flag.txt costs a warning, while an
        // unusable settings file ends the run with exit_usage.
        if (std::string(c.setup) == "flag") {
            ASSERT_EQ(0, mkfifo("flag.txt", 0600));
        }
        const Ended ended = wait_for(start_program(c.arguments), 60);
        ASSERT_TRUE(ended.in_time) << c.caption;
        EXPECT_EQ(c.status, ended.status) << c.caption;
        EXPECT_NE(std::string::npos, read_file("run.log").find(c.line))
            << c.caption << ": " << read_file("run.log");
    }
}

TEST_F(RunFaults, OddCommandLineValuesAreRefusedBeforeAnythingIsMade)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string line;
    } cases[] = {
        {{"--seed", ""}, "--seed takes a whole number from 0 to 4294967295, not an empty word"},
        {{"--output", ""}, "--output takes a folder name, not an empty word"},
    };
    for (const Case& c : cases) {
        const Ended ended = wait_for(start_program(c.arguments), 30);
        ASSERT_TRUE(ended.in_time);
        EXPECT_EQ(exit_usage, ended.status) << c.arguments[0];
        EXPECT_NE(std::string::npos, read_file("run.log").find(c.line)) << read_file("run.log");
        // The cases share one directory, so a folder made by the first would also fail the second.
        EXPECT_FALSE(fs::exists("result")) << c.arguments[0];
    }
}

TEST_F(RunFaults, AJpegCutInHalfIsRefused)
{
    cv::Mat picture(40, 60, CV_8UC1);
    // Noise compresses poorly, which makes the coded picture data a large part of the file, so
    // that the cut falls into it.
    cv::randu(picture, 0, 255);
    std::vector<uchar> bytes;
    ASSERT_TRUE(cv::imencode(".jpg", picture, bytes));
    // Keeps the first half, so the file still begins as a JPEG does. The temporary stream is
    // closed at the end of the statement, before the program starts.
    std::ofstream("cut.jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size() / 2));
    const Ended ended = wait_for(start_program({"--seed", "1", "cut.jpg"}), 60);
    ASSERT_TRUE(ended.in_time);
    EXPECT_EQ(exit_bad_picture, ended.status);
    EXPECT_NE(std::string::npos,
              read_file("run.log").find("Picture ./cut.jpg: the JPEG data is truncated or damaged."))
        << read_file("run.log");
}

// Selvane is ended with the run it belongs to, not left to init.
TEST_F(RunFaults, AnInterruptEndsTheSelectionWindowToo)
{
    copy_picture("astronaut_32.png");
    write_para("Image_name astronaut_32.png box_flags true scale_nums 1 iter_num 0 random_seed 3");
    // The pid is written under another name and then moved, so selvane.pid is complete as soon as
    // it exists. exec turns the shell into sleep under the same pid, which makes that pid the
    // process to watch.
    std::ofstream("Selvane") << "#!/bin/sh\necho $$ > selvane.pid.part\nmv selvane.pid.part "
                                "selvane.pid\nexec sleep 60\n";
    fs::permissions("Selvane", fs::perms::owner_all);
    const pid_t run = start_program({}, [] {
        // A display as a desktop has it, so that Selvane is started.
        setenv("DISPLAY", ":0", 1);
        unsetenv("QT_QPA_PLATFORM");
    });
    ASSERT_TRUE(wait_until([] { return fs::exists("selvane.pid"); }));
    const pid_t selvane = std::atoi(read_file("selvane.pid").c_str());
    // atoi gives 0 for text without a number, and kill with pid 0 would signal the test's own
    // process group.
    ASSERT_GT(selvane, 0);
    kill(run, SIGTERM);
    const Ended ended = wait_for(run, 30);
    ASSERT_TRUE(ended.in_time);
    EXPECT_EQ(143, ended.status);
    // Signal 0 sends nothing and just tells whether the process exists. The test polls because an
    // ended process keeps its pid until its parent reaps it.
    EXPECT_TRUE(wait_until([selvane] { return kill(selvane, 0) != 0; }))
        << "Selvane still runs after the run ended";
    kill(selvane, SIGKILL);
}

// One picture's folder lock must not outlive its picture: a batch longer
// than the limit of open files runs to the end.
TEST_F(RunFaults, ABatchLongerThanTheOpenFileLimitCompletes)
{
    // More than three times the limit of 64 set below: one descriptor kept per picture would use
    // up the limit long before the last picture.
    constexpr int pictures = 200;
    const cv::Mat tiny(2, 2, CV_8UC1, cv::Scalar(100));
    std::vector<std::string> arguments = {"--outputs", "essential", "--quiet", "--set",
                                          "scale_nums=1", "--set", "iter_num=0", "--seed", "1"};
    for (int i = 0; i < pictures; ++i) {
        const std::string name = "p" + std::to_string(i) + ".png";
        ASSERT_TRUE(cv::imwrite(name, tiny));
        arguments.push_back(name);
    }
    const Ended ended = wait_for(start_program(arguments,
                                               [] {
                                                   // Sets the soft and the hard limit, so that an
                                                   // ordinary process cannot raise it again.
                                                   rlimit few{64, 64};
                                                   setrlimit(RLIMIT_NOFILE, &few);
                                               }),
                                 240);
    ASSERT_TRUE(ended.in_time);
    EXPECT_EQ(exit_complete, ended.status) << read_file("run.log").substr(0, 2000);
    std::vector<std::string> folders = folders_in("result");
    // Beside the folders, the batch's index.html of the reports.
    folders.erase(std::remove(folders.begin(), folders.end(), "index.html"), folders.end());
    EXPECT_EQ(static_cast<std::size_t>(pictures), folders.size());
    for (const std::string& folder : folders)
        EXPECT_EQ(std::string::npos, folder.find("unfinished")) << folder;
}

// A batch stopped after its first picture still says what it finished:
// the table on the console and the --summary file, the picture at work as
// interrupted and the others as not tiled.
TEST_F(RunFaults, AnInterruptedBatchWritesItsSummaryOfWhatItFinished)
{
    std::vector<std::string> arguments = {"--seed", "4", "--set", "iter_num=1", "--outputs",
                                          "essential", "-q", "-o", "out", "--summary", "job.json"};
    const std::vector<std::string> pictures = {"p1.png", "p2.png", "p3.png", "p4.png", "p5.png", "p6.png"};
    for (const std::string& picture : pictures) {
        // The same picture under six names, so each gets a folder of its own.
        fs::copy_file(fs::path(OMBRILA_TEST_DATA) / "horse_80x66.png", picture);
        arguments.push_back(picture);
    }
    const pid_t run = start_program(arguments);
    // A folder under its final name ends with its two totals.
    const auto complete_folders = [] {
        int complete = 0;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("out", error)) {
            const std::string name = entry.path().filename().string();
            // "dif11_" with the underscore needs something after the settings: a name ending in
            // "_dif11_12_340" counts and one ending in "_dif11" does not. "_dif11_unfinished"
            // would match as well, hence the last condition.
            complete += name[0] != '.' && name.find("dif11_") != std::string::npos &&
                        name.find("unfinished") == std::string::npos;
        }
        return complete;
    };
    ASSERT_TRUE(wait_until([&] { return complete_folders() >= 1; }));
    kill(run, SIGTERM);
    const Ended ended = wait_for(run, 60);
    ASSERT_TRUE(ended.in_time);
    EXPECT_EQ(143, ended.status);
    const std::string log = read_file("run.log");
    EXPECT_NE(std::string::npos, log.find("Batch of 6 pictures, interrupted by SIGTERM:")) << log;

    const nlohmann::json summary = nlohmann::json::parse(read_file("job.json"));
    EXPECT_EQ(143, summary["exit_status"]);
    EXPECT_EQ("SIGTERM", summary["interrupted_by"]);
    std::size_t complete = 0;
    std::size_t interrupted = 0;
    for (const auto& record : summary["pictures"]) {
        // Gives an empty string when the record has no folder, as for a picture interrupted before
        // its folder was made.
        const std::string folder = record.value("folder", "");
        if (record["status"] == "complete") {
            ++complete;
            EXPECT_TRUE(fs::exists(fs::path(folder) / "tiling_result_black_with_init_1.png")) << folder;
            EXPECT_NE(std::string::npos, log.find(folder)) << folder;
        } else {
            ++interrupted;
            EXPECT_EQ("interrupted", record["status"]);
            EXPECT_EQ(143, record["exit_status"]);
            // Its folder, when it had one, is the set-aside one.
            if (!folder.empty()) {
                EXPECT_TRUE(fs::is_directory(folder) && folder.find("_unfinished/") != std::string::npos)
                    << folder;
            }
        }
    }
    EXPECT_GE(complete, 1u);
    // Counted anew after the end, since further pictures may have finished between the poll and
    // the signal.
    EXPECT_EQ(static_cast<std::size_t>(complete_folders()), complete);
    // None is allowed too, for a signal that falls between two pictures.
    EXPECT_LE(interrupted, 1u);
    // No picture may be lost or listed twice: 1 complete, 1 interrupted and 4 not tiled make 6.
    EXPECT_EQ(pictures.size(), complete + interrupted + summary["not_tiled"].size());
}

// --summary /dev/fd/1 (as /dev/stdout names it) writes the summary to the
// standard output after the console text, and replaces nothing.
TEST_F(RunFaults, ASummaryToTheStandardOutputFollowsTheConsoleText)
{
    copy_picture("astronaut_32.png");
    const Ended ended = wait_for(start_program({"--seed", "3", "--set", "scale_nums=1", "--set",
                                                "iter_num=0", "--outputs", "essential", "-q",
                                                "--summary", "/dev/fd/1", "astronaut_32.png"}),
                                 60);
    ASSERT_TRUE(ended.in_time);
    EXPECT_EQ(exit_complete, ended.status);
    const std::string log = read_file("run.log");
    const std::vector<std::string> folders = folders_in("result");
    ASSERT_EQ(1u, folders.size());
    const std::string folder_line = "result/" + folders[0] + "/\n";
    // The log must begin with the folder line. Had the summary truncated run.log through
    // /dev/fd/1, this line would be gone.
    ASSERT_EQ(0u, log.find(folder_line)) << log;
    // With exceptions off, malformed text gives a discarded value, so the next check fails and
    // shows the log. Text after the JSON object would also make the parse fail.
    const nlohmann::json summary = nlohmann::json::parse(log.substr(folder_line.size()), nullptr, false);
    ASSERT_TRUE(summary.is_object()) << log;
    EXPECT_EQ("complete", summary["pictures"][0]["status"]);
}
