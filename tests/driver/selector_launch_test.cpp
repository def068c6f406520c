/*
 * Checks how three environment variables decide whether the selector window is started or skipped.
 * DisplayEnvironment forces those variables for one scope; the first test compares
 * selector_display_problem() with a table of settings, and the second lets run_selector() meet a
 * shell script in place of the program. Variables and working directory belong to the whole
 * process, so both are put back afterwards.
 */
#include "selector_launch.h"

#include "../support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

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
    // The script leaves the file started as proof that it ran, then exits with 4. The temporary
    // stream closes at the end of the statement, so the script is complete before it is run.
    std::ofstream("Selvane") << "#!/bin/sh\n: > started\nexit 4\n";
    fs::permissions("Selvane", fs::perms::owner_all);
    {
        DisplayEnvironment environment("offscreen", nullptr, nullptr);
        std::ostringstream out;
        std::ostringstream warnings;
        run_selector("p.png", out, warnings);
        EXPECT_EQ("", out.str());
        EXPECT_EQ("Selvane cannot show its window (QT_QPA_PLATFORM is offscreen, which shows no "
                  "window); reading flag.txt as it stands.\n",
                  warnings.str());
        EXPECT_FALSE(fs::exists("started"));
    }
    {
        // Naming a display is enough to get past the check; the script never connects to :0.
        DisplayEnvironment environment(nullptr, ":0", nullptr);
        std::ostringstream out;
        std::ostringstream warnings;
        run_selector("p.png", out, warnings);
        EXPECT_EQ("", out.str());
        EXPECT_EQ("Selvane ended abnormally (exit status 4); reading flag.txt as it stands.\n",
                  warnings.str());
        EXPECT_TRUE(fs::exists("started"));
    }
    // Relative paths of later tests depend on this, and it has to happen before dir goes out of
    // scope.
    fs::current_path(previous);
}
