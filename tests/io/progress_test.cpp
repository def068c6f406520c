// The progress line: shares inside a stage from the work done.
#include "io/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

namespace {

// The last line drawn on `line` (after the last carriage return).
std::string last_drawn(const std::string& line)
{
    const std::size_t at = line.rfind('\r');
    return at == std::string::npos ? line : line.substr(at + 1);
}

TEST(Progress, StepsAndWorkCountsMoveTheShareThroughTheStage)
{
    std::ostringstream console;
    std::ostringstream line;
    RunOutput output;
    start_progress(1, console, line);
    struct Case {
        bool new_step;  // progress_step(step, steps) first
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
    progress_stage(0, "tiling", 0.2, 0.6, output);
    for (const Case& c : cases) {
        if (c.new_step)
            progress_step(c.step, c.steps);
        progress_part(c.done, c.total);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EXPECT_EQ(0u, last_drawn(line.str()).find(c.shown)) << last_drawn(line.str());
    }
    stop_progress();
    EXPECT_NE(std::string::npos, line.str().find(" left, 0 files written"));
}

} // namespace
