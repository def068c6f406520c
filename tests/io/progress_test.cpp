// The progress line: shares inside a stage from the work done.
#include "io/progress.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

TEST(Progress, StepsAndWorkCountsMoveTheShareThroughTheStage)
{
    std::ostringstream console;
    std::ostringstream line;
    RunOutput output;
    {
        ProgressLine progress;
        progress.start(1, console, line);
        struct Case {
            bool new_step;  // step(step, steps) first
            int step, steps;
            long done, total;
            const char* shown;  // stage 20 % .. 60 %: 20 + 40 * (step + done / total) / steps
        } cases[] = {
            {false, 0, 1, 0, 10, "tiling: 20% done"},
            {false, 0, 1, 5, 10, "tiling: 40% done"},
            {true, 1, 2, 1, 2, "tiling: 50% done"},
            {false, 1, 2, 0, 2, "tiling: 50% done"},  // never back within a step
            {false, 1, 2, 2, 2, "tiling: 60% done"},
        };
        progress.stage(0, "tiling", 0.2, 0.6, output);
        for (const Case& c : cases) {
            if (c.new_step)
                progress_step(&progress, c.step, c.steps);
            progress_part(&progress, c.done, c.total);
            EXPECT_EQ(0u, progress.text().find(c.shown)) << progress.text();
        }
        EXPECT_NE(std::string::npos, progress.text().find(", 0 files written"))
            << progress.text();
        progress.stop();
    }
    // Whatever the redrawing thread drew ends with the erase, and nothing
    // went to the console.
    const std::string drawn = line.str();
    if (!drawn.empty()) {
        ASSERT_GE(drawn.size(), 4u);
        EXPECT_EQ("\r\033[K", drawn.substr(drawn.size() - 4));
    }
    EXPECT_EQ("", console.str());
}

} // namespace
