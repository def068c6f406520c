// The progress line of a job: one line on the error stream, redrawn a few
// times a second, with the stage, the share of the job done, the elapsed
// and the estimated remaining time and the number of files written. It is
// drawn only when switched on (a terminal, or --progress); while it is on,
// console output on standard output erases it first, so the stage output
// stays exactly as it is and the line never lands inside it.
//
// The job owns one ProgressLine; each picture's run record points at it
// (RunState::progress), and the stages report through the free functions
// below, which do nothing without a line.
#pragma once

#include "io/run_output.h"

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

class ProgressLine {
public:
    ProgressLine();
    ~ProgressLine();  // stops the line
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Switches the line on for a job of `pictures` pictures, drawn on
    // `line` (the job's error stream); when that and `console` are standard
    // error and standard output on one terminal, console lines erase it
    // first and draw it again below them.
    void start(int pictures, std::ostream& console, std::ostream& line);

    // Names the stage that begins now, the share of one picture's run that
    // is done when it begins and when it ends (0 to 1; stage weights
    // measured on the sample). `output` is the picture's, whose committed
    // files the line counts, and whose file jobs still queued (images and
    // texts written on the pool) it counts as work left: the time left is
    // at least what they take at the rate jobs end, and the picture's last
    // stage (`share_end` 1) moves with the jobs ended since it began.
    void stage(int picture, const std::string& stage, double share_done, double share_end,
               const RunOutput& output);

    // Inside a long stage made of `steps` steps (scales, regeneration
    // rounds), step `step` (from 0) begins: the share moves to its start.
    void step(int step, int steps);

    // Inside a step (or a stage without steps): `done` of its `total` units
    // of work (block rows tried, rows drawn) are done, so the share moves
    // through the step's range with the work; it never goes back within a
    // step. Cheap; may be called from any thread.
    void part(long done, long total);

    // The picture's output is about to go away: its files are counted from
    // now on without it.
    void output_ended(const RunOutput& output);

    // The line as it would be drawn now, without "\r" and the erase; the
    // estimate is brought up to date first.
    std::string text();

    // The clock the line reads instead of the steady clock: for tests that
    // drive the time themselves. Set before start().
    void use_clock(std::function<std::chrono::steady_clock::time_point()> now);

    // Erases the line and stops redrawing it.
    void stop();

    struct State;

private:
    std::unique_ptr<State> state_;
};

// The stages' reports: nothing when `line` is null (no progress line).
inline void progress_step(ProgressLine* line, int step, int steps)
{
    if (line != nullptr)
        line->step(step, steps);
}
inline void progress_part(ProgressLine* line, long done, long total)
{
    if (line != nullptr)
        line->part(done, total);
}
