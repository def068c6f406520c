// The progress line: shares inside a stage from the work done.
#include "io/progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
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

// The number before `label` in the line ("95% done", "about 7s left").
int number_before(const std::string& line, const std::string& label)
{
    const std::size_t at = line.find(label);
    if (at == std::string::npos)
        return -1;
    std::size_t start = at;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(line[start - 1])))
        --start;
    return std::atoi(line.substr(start, at - start).c_str());
}

// A 30 s run of a large picture on a fake clock: its stages reach the last
// one (95 % by their weights) after 15 s, and its 15 final images are then
// written one a second. The line must not say "about 0s left" for those
// 15 s, nor reach 100 % before the last file.
TEST(Progress, TheFilesStillToBeWrittenKeepTheEstimateUntilTheEnd)
{
    std::atomic<long long> now_ms{0};
    const auto start = std::chrono::steady_clock::now();
    std::ostringstream console;
    std::ostringstream drawn;
    RunOutput output;
    ProgressLine progress;
    progress.use_clock([&] { return start + std::chrono::milliseconds(now_ms.load()); });
    progress.start(1, console, drawn);
    progress.stage(0, "tiling", 0, 0.95, output);
    const auto queue = [&output](int n) {
        for (int i = 0; i < n; ++i)
            output.job_queued("image" + std::to_string(i));
    };
    const auto end_one = [&output] { output.job_ended("any", 0); };
    int last_share = 0;
    for (int tick = 1; tick <= 120; ++tick) {  // quarter seconds
        const double t = tick / 4.0;
        if (t < 15) {
            // Small images written as fast as they are queued.
            queue(2);
            end_one();
            end_one();
            progress_part(&progress, tick, 60);
        }
        if (t == 14.5)
            queue(15);
        if (t == 15)
            progress.stage(0, "error maps", 0.95, 1.0, output);
        if (t > 15 && tick % 4 == 0)
            end_one();
        now_ms = tick * 250;
        const std::string line = progress.text();
        const int share = number_before(line, "% done");
        const double truly_left = 30 - t;
        EXPECT_GE(share, last_share) << line << " at " << t << " s";
        last_share = share;
        if (truly_left > 0) {
            EXPECT_LT(share, 100) << line << " at " << t << " s";
        }
        // After a few seconds of writing, the estimate follows the files.
        if (t >= 19 && truly_left >= 2) {
            const int left = number_before(line, "s left");
            EXPECT_GE(left, truly_left * 0.5) << line << " at " << t << " s";
            EXPECT_LE(left, truly_left * 2.0) << line << " at " << t << " s";
        }
        if (t > 15 && truly_left > 0) {
            const std::string waiting = ", " + std::to_string(static_cast<int>(std::ceil(truly_left))) + " to write";
            EXPECT_NE(std::string::npos, line.find(waiting)) << line << " at " << t << " s";
        }
    }
    EXPECT_EQ(100, last_share);
    EXPECT_EQ(std::string::npos, progress.text().find("to write")) << progress.text();
    progress.stop();
}

} // namespace
