/*
 * Tries the process, path and file helpers on real scripts, pipes and devices. Scripts come from
 * write_script and run inside in_directory, which moves the whole process into the temporary
 * folder, so relative names such as "./Tool" resolve there. What became of a child comes back in a
 * ChildResult, as an exit status or a signal. The last test ends a child from a second thread and
 * reads the result only after joining.
 */
#include "io/platform.h"

#include "../support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <csignal>
#include <fstream>
#include <iterator>
#include <atomic>
#include <chrono>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void write_script(const std::filesystem::path& path, const std::string& body)
{
    // The unnamed stream closes at the end of this statement. The script is therefore complete and
    // no longer open for writing when it is run; Linux refuses to execute a file that is still
    // open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// Runs `body` with the working directory set to `dir`, then goes back.
template <typename F>
void in_directory(const std::filesystem::path& dir, F body)
{
    // The working directory belongs to the process, not to a thread or a scope, so it is saved
    // here and put back after the body.
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    body();
    std::filesystem::current_path(previous);
}

TEST(Platform, ProgramInTheWorkingDirectoryComesFirst)
{
    TempDir dir;
    write_script(dir.path() / "Tool", "exit 0");
    in_directory(dir.path(), [] {
        EXPECT_EQ("./Tool", find_program("Tool"));
        EXPECT_EQ("", find_program("NoSuchProgramAnywhere"));
        // A plain file without execute permission is not a program.
        std::ofstream("Plain") << "text";
        EXPECT_EQ("", find_program("Plain"));
    });
    // Then the search path.
    std::string sh = find_program("sh");
    // The leading slash checked next tells a hit on the search path from one in the working
    // directory, which would start with "./".
    ASSERT_FALSE(sh.empty());
    EXPECT_EQ('/', sh[0]);
}

TEST(Platform, RunAndWaitBlocksUntilTheProgramEndsAndTellsHowItEnded)
{
    TempDir dir;
    // The argument reaches the program as one word, not through a shell.
    write_script(dir.path() / "Slow", "sleep 1; printf '%s' \"$1\" > finished.txt; exit 3");
    // In the script $$ is the shell's own process id, so the script dies by the signal instead of
    // exiting with a status.
    write_script(dir.path() / "Crash", "kill -ABRT $$");
    in_directory(dir.path(), [] {
        // A shell would split this argument at the space, end the command at the semicolon and try
        // to run x.
        const ChildResult slow = run_and_wait("./Slow", {"a b;$(x)"});
        EXPECT_TRUE(slow.started);
        EXPECT_EQ(3, slow.exit_status);
        EXPECT_EQ(0, slow.signal);
        // The script writes this file only after its one-second sleep, so finding it complete
        // shows that the call waited.
        std::ifstream finished("finished.txt");
        std::string argument((std::istreambuf_iterator<char>(finished)), std::istreambuf_iterator<char>());
        EXPECT_EQ("a b;$(x)", argument);

        const ChildResult crash = run_and_wait("./Crash");
        EXPECT_TRUE(crash.started);
        EXPECT_EQ(SIGABRT, crash.signal);

        EXPECT_FALSE(run_and_wait("./Missing").started);
    });
}

TEST(Platform, DirectoriesAndRename)
{
    TempDir dir;
    std::string a = dir.folder() + "a";
    EXPECT_FALSE(path_exists(a));
    EXPECT_TRUE(make_directory(a));
    EXPECT_TRUE(make_directory(a)); // already there
    EXPECT_FALSE(make_directory(dir.folder() + "x/y")); // parent missing
    EXPECT_TRUE(rename_path(a, dir.folder() + "b"));
    EXPECT_TRUE(path_exists(dir.folder() + "b"));
    EXPECT_FALSE(path_exists(a));
}

TEST(Platform, PauseReturnsAtOnceWithoutATerminal)
{
    // As in a batch run or CI: standard input is no terminal.
    int null_input = open("/dev/null", O_RDONLY);
    ASSERT_GE(null_input, 0);
    // Standard input becomes /dev/null for the rest of this process. The first descriptor can be
    // closed afterwards because dup2 made a second one.
    ASSERT_GE(dup2(null_input, STDIN_FILENO), 0);
    close(null_input);
    std::ostringstream out;
    wait_for_key(out);
    EXPECT_EQ("", out.str());
}

} // namespace

TEST(Platform, OnlyARegularFileWithinTheLimitIsRead)
{
    TempDir dir;
    const std::string folder = dir.folder();
    std::ofstream(folder + "small.txt") << "scale_nums 2\n";
    std::ofstream(folder + "large.txt") << std::string(5000, 'x');
    ASSERT_EQ(0, mkfifo((folder + "fifo").c_str(), 0600));
    // The two flags are separate: found says that something is at the path, read that its text was
    // taken. A refused file is found but not read, and problem says why.
    struct Case {
        std::string path;
        bool found;
        bool read;
        std::string problem;
    };
    // Neither the FIFO (no writer) nor the endless device may block or grow.
    const Case cases[] = {
        {folder + "small.txt", true, true, ""},
        {folder + "missing.txt", false, false, ""},
        {folder + "fifo", true, false, "is a FIFO (named pipe), not a regular file"},
        {"/dev/zero", true, false, "is a device, not a regular file"},
        {folder, true, false, "is a folder, not a regular file"},
        {folder + "large.txt", true, false, "is larger than 4096 bytes"},
    };
    for (const Case& c : cases) {
        // With a limit of 4096 bytes the 13 bytes of small.txt pass and the 5000 of large.txt do
        // not.
        const InputFile file = read_input_file(c.path, 4096);
        EXPECT_EQ(c.found, file.found) << c.path;
        EXPECT_EQ(c.read, file.read) << c.path;
        EXPECT_EQ(c.problem, file.problem) << c.path;
        EXPECT_EQ(c.read ? "scale_nums 2\n" : "", file.text) << c.path;
    }
}

TEST(Platform, TheRunningChildCanBeEndedFromAnotherThread)
{
    TempDir dir;
    // With exec the shell turns into sleep, so the signal reaches sleep itself. Without it the
    // shell could die and leave sleep running.
    write_script(dir.path() / "Waits", "exec sleep 60");
    in_directory(dir.path(), [] {
        // Written by the waiting thread and read here only after join; the atomic flag is all that
        // the loop looks at meanwhile.
        ChildResult ended;
        std::atomic<bool> done{false};
        std::thread waiting([&] {
            ended = run_and_wait("./Waits");
            done = true;
        });
        // Until the child is known, ending it does nothing: try until it ends.
        for (int tries = 0; tries < 500 && !done; ++tries) {
            // 500 tries 10 ms apart give about five seconds, far less than the script's 60, so
            // SIGTERM below cannot be mistaken for a normal end.
            end_running_child();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        waiting.join();
        EXPECT_TRUE(ended.started);
        EXPECT_EQ(SIGTERM, ended.signal);
    });
}
