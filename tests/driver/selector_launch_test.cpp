#include "driver/selector_launch.h"

#include "io/platform.h"

#include "../support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Sets the display variables for one case and restores them after.
class DisplayEnvironment {
public:
    DisplayEnvironment(const char* platform, const char* display, const char* wayland)
    {
        // The byte \x01 records that a variable was unset, which an empty string could not, since
        // a variable may be set but empty.
        for (const char* name : names)
            saved_.push_back(std::getenv(name) ? std::getenv(name) : "\x01");
        set("QT_QPA_PLATFORM", platform);
        set("DISPLAY", display);
        set("WAYLAND_DISPLAY", wayland);
    }
    ~DisplayEnvironment()
    {
        for (std::size_t i = 0; i < saved_.size(); ++i)
            set(names[i], saved_[i] == "\x01" ? nullptr : saved_[i].c_str());
    }

private:
    static void set(const char* name, const char* value)
    {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    static constexpr const char* names[3] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};
    std::vector<std::string> saved_;
};

} // namespace

TEST(SelectorLaunch, NoReachableDisplayIsToldApart)
{
    // An empty problem means a window can be shown. Options after the colon stay out of the
    // message, so minimal:enable_fonts is reported as minimal; wayland-0 does not help xcb, while
    // linuxfb needs neither display variable.
    struct Case {
        const char* platform;
        const char* display;
        const char* wayland;
        std::string problem;
    } cases[] = {
        {"offscreen", ":0", nullptr, "QT_QPA_PLATFORM is offscreen, which shows no window"},
        {"minimal:enable_fonts", nullptr, nullptr, "QT_QPA_PLATFORM is minimal, which shows no window"},
        {nullptr, nullptr, nullptr, "neither DISPLAY nor WAYLAND_DISPLAY names a display"},
        {"xcb", nullptr, "wayland-0", "neither DISPLAY nor WAYLAND_DISPLAY names a display"},
        {nullptr, ":0", nullptr, ""},
        {nullptr, nullptr, "wayland-0", ""},
        {"wayland", nullptr, "wayland-0", ""},
        {"linuxfb", nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        DisplayEnvironment environment(c.platform, c.display, c.wayland);
        EXPECT_EQ(c.problem, selector_display_problem())
            << (c.platform ? c.platform : "-") << " " << (c.display ? c.display : "-");
    }
}

// Without a display the window is never started (it would wait forever);
// what goes wrong is a warning, on the stream --quiet keeps.
TEST(SelectorLaunch, ProblemsAreWarningsAndNoWindowStartsWithoutADisplay)
{
    TempDir dir;
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    std::ofstream("Selvane") << "#!/bin/sh\n: > started\nexit 4\n";
    fs::permissions("Selvane", fs::perms::owner_all);
    {
        DisplayEnvironment environment("offscreen", nullptr, nullptr);
        std::ostringstream out;
        std::ostringstream warnings;
        run_selector("p.png", 0, out, warnings);
        EXPECT_EQ("", out.str());
        EXPECT_EQ("Selvane cannot show its window (QT_QPA_PLATFORM is offscreen, which shows no "
                  "window); reading flag.txt as it stands.\n",
                  warnings.str());
        EXPECT_FALSE(fs::exists("started"));
    }
    {
        DisplayEnvironment environment(nullptr, ":0", nullptr);
        std::ostringstream out;
        std::ostringstream warnings;
        run_selector("p.png", 0, out, warnings);
        EXPECT_EQ("", out.str());
        EXPECT_EQ("Selvane ended abnormally (exit status 4); reading flag.txt as it stands.\n",
                  warnings.str());
        EXPECT_TRUE(fs::exists("started"));
    }
    fs::current_path(previous);
}

// A Selvane that cannot be started is named as it was found, escaped: a
// folder of PATH may hold a terminal's control sequence.
TEST(SelectorLaunch, ASelvaneThatCannotStartIsNamedEscaped)
{
    TempDir dir;
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    const fs::path folder = dir.path() / "bin\x1b[31m";
    fs::create_directory(folder);
    // Executable but in no format the system runs: exec fails.
    std::ofstream(folder / "Selvane") << "\x7f\x01\x02 not a program\n";
    fs::permissions(folder / "Selvane", fs::perms::owner_all);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", folder.c_str(), 1);
    {
        DisplayEnvironment environment(nullptr, ":0", nullptr);
        std::ostringstream out;
        std::ostringstream warnings;
        run_selector("p.png", 0, out, warnings);
        EXPECT_EQ("Selvane could not be started (" + dir.path().string() +
                      "/bin\\x1b[31m/Selvane); reading flag.txt as it stands.\n",
                  warnings.str());
    }
    setenv("PATH", path.c_str(), 1);
    fs::current_path(previous);
}

// With --cells Selvane is told the same number, so that it shows and saves
// the grid the run tiles; a picture named like an option stays a picture.
TEST(SelectorLaunch, SelvaneIsGivenTheRunsCells)
{
    TempDir dir;
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    std::ofstream("Selvane") << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > arguments\n";
    fs::permissions("Selvane", fs::perms::owner_all);
    const struct {
        int cells;
        std::string picture;
        std::string arguments;
    } cases[] = {
        {0, "p.png", "p.png\n"},
        {150, "p.png", "p.png\n--cells\n150\n"},
        {7, "--cells", "./--cells\n--cells\n7\n"},
    };
    for (const auto& c : cases) {
        DisplayEnvironment environment(nullptr, ":0", nullptr);
        std::ostringstream out;
        std::ostringstream warnings;
        run_selector(c.picture, c.cells, out, warnings);
        EXPECT_EQ("", warnings.str()) << " with cells " << c.cells;
        std::ifstream in("arguments");
        const std::string arguments((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(c.arguments, arguments) << " with cells " << c.cells;
    }
    fs::current_path(previous);
}

namespace {

// The first process whose parent is `parent` and whose program is Selvane,
// once it has been exec'd; 0 if none is found within ten seconds.
pid_t wait_for_selvane_under(pid_t parent)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::ifstream stat_file(entry.path() / "stat");
            std::string stat((std::istreambuf_iterator<char>(stat_file)), {});
            // pid (command) state ppid ...: the command may hold spaces.
            const std::size_t close = stat.rfind(')');
            if (close == std::string::npos)
                continue;
            std::istringstream fields(stat.substr(close + 1));
            std::string state;
            pid_t ppid = 0;
            fields >> state >> ppid;
            std::error_code error;
            const fs::path program = fs::read_symlink(entry.path() / "exe", error);
            if (ppid == parent && !error && program.filename() == "Selvane")
                return static_cast<pid_t>(std::stol(name));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

// Waits for a child of this process to end; false if it still runs after `limit`.
bool reaped_within(pid_t child, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(child, nullptr, WNOHANG) == child)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace

// An Ombrila killed with SIGKILL leaves no handler to end its Selvane; the
// parent-death signal does. A stand-in parent runs the real Selvane (the
// offscreen platform: its window never closes by itself) and is killed.
TEST(SelectorLaunch, SelvaneEndsWhenItsParentIsKilled)
{
#ifndef SELVANE_BINARY
    GTEST_SKIP() << "Selvane is not built";
#else
    TempDir dir;
    // Selvane, orphaned, comes to this process, which can then reap it.
    ASSERT_EQ(0, ::prctl(PR_SET_CHILD_SUBREAPER, 1));
    const pid_t stand_in = ::fork();
    ASSERT_GE(stand_in, 0);
    if (stand_in == 0) {
        if (::chdir(dir.path().c_str()) != 0)
            ::_exit(3);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        run_and_wait(SELVANE_BINARY, {"no_picture.png"});
        ::_exit(0);
    }
    const pid_t selvane = wait_for_selvane_under(stand_in);
    ::kill(stand_in, SIGKILL);
    ::waitpid(stand_in, nullptr, 0);
    const bool ended = selvane > 0 && reaped_within(selvane, std::chrono::seconds(5));
    if (selvane > 0 && !ended) {
        ::kill(selvane, SIGKILL);
        ::waitpid(selvane, nullptr, 0);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_GT(selvane, 0) << "Selvane did not start";
    EXPECT_TRUE(ended) << "Selvane still ran 5 s after its parent was killed";
#endif
}
