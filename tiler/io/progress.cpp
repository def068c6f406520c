#include "io/progress.h"

#include "io/run_output.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto redraw_interval = std::chrono::milliseconds(250);
// Time constant of the low-pass filter of the estimate from the shares.
constexpr double smoothing_seconds = 4.0;
// The span over which the rate of ended file jobs is measured.
constexpr double rate_window = 5.0;

double seconds_between(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

std::string duration_text(double seconds)
{
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ldh%02ldm", s / 3600, s / 60 % 60);
    else if (s >= 60)
        std::snprintf(text, sizeof text, "%ldm%02lds", s / 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lds", s);
    return text;
}

} // namespace

class ErasingBuffer;

struct ProgressLine::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool running = false;                      // the line is on
    std::ostream* line_stream = &std::cerr;    // where the line is drawn
    std::ostream* console_stream = &std::cout; // the stage output it keeps apart from
    bool line_shown = false;        // the line stands on the terminal now
    int job_pictures = 1;           // pictures of the job
    int current_picture = 0;        // index of the picture being run
    std::string current_stage;      // what runs now
    double current_share = 0;       // share of the picture's run done when the stage began
    double current_share_end = 0;   // ... and when it ends
    double current_part = 0;        // 0..1 of the current step's work done (part)
    int current_step = 0;           // step of the stage running (step)
    int current_steps = 1;          // steps of the stage
    bool last_stage = false;        // the stage ends the picture's run (share_end 1)
    long stage_jobs_done = 0;       // the output's jobs ended when the stage began
    double estimated_total = 0;     // smoothed estimate of the job's seconds; 0 before the first
    Clock::time_point estimated_at; // when estimated_total was last brought up to date
    const RunOutput* current_output = nullptr; // the picture's files
    long earlier_files = 0;         // files of the pictures before it
    // The output's jobs ended, sampled at each update over the last
    // rate_window seconds (and the sample before them), and when the
    // count last grew.
    std::deque<std::pair<Clock::time_point, long>> jobs_samples;
    Clock::time_point last_job_end;
    double files_left = 0;          // seconds the queued file jobs take at the rate jobs end
    double files_part = 0;          // 0..1 of the last stage's file jobs ended
    std::function<Clock::time_point()> clock = [] { return Clock::now(); };
    Clock::time_point job_start;
    std::thread redrawer;
    std::unique_ptr<ErasingBuffer> erasing;

    void erase_line_locked();
    double share_done_locked() const;
    void follow_files_locked(Clock::time_point now);
    void update_estimate_locked();
    std::string line_text_locked() const;
    void draw_line_locked();
};

// Standard output that erases the progress line before each write and
// draws it again below each finished line, so that the console text never
// mixes with it and the line stays in sight under the stage output.
class ErasingBuffer : public std::streambuf {
public:
    ErasingBuffer(ProgressLine::State& state, std::streambuf* target)
        : state_(state), target_(target) {}
    std::streambuf* target() const { return target_; }

protected:
    int overflow(int c) override
    {
        if (c == traits_type::eof())
            return traits_type::not_eof(c);
        const char text = static_cast<char>(c);
        return xsputn(&text, 1) == 1 ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        std::lock_guard<std::mutex> lock(state_.mutex);
        state_.erase_line_locked();
        const std::streamsize written = target_->sputn(s, n);
        if (n > 0 && s[n - 1] == '\n' && state_.running && !state_.current_stage.empty()) {
            target_->pubsync();
            state_.draw_line_locked();
        }
        return written;
    }
    int sync() override { return target_->pubsync(); }

private:
    ProgressLine::State& state_;
    std::streambuf* target_;
};

void ProgressLine::State::erase_line_locked()
{
    if (line_shown) {
        *line_stream << "\r\033[K" << std::flush;
        line_shown = false;
    }
}

// The last stage's share follows its files only: the work counts reported
// meanwhile are those of images an earlier stage queued.
double ProgressLine::State::share_done_locked() const
{
    const double part = last_stage ? files_part : current_part;
    const double stage = current_share + (current_share_end - current_share) *
                                             (current_step + part) / current_steps;
    return (current_picture + stage) / job_pictures;
}

// The file jobs queued on the pool (the images and texts still to be
// written) are work the stage shares do not see: the final mosaics of a
// large picture are written for most of the run's time after its last
// stage began. So the rate at which jobs end is measured over the last few
// seconds, the queued jobs give the time they still take, and the last
// stage's share moves with the jobs ended since it began. While nothing
// ends (one large image), the time since the last end bounds the rate.
void ProgressLine::State::follow_files_locked(Clock::time_point now)
{
    files_left = 0;
    if (current_output == nullptr)
        return;
    const long done = current_output->jobs_done();
    if (!jobs_samples.empty() && done < jobs_samples.back().second)
        jobs_samples.clear();  // another picture's output
    if (jobs_samples.empty() || done != jobs_samples.back().second)
        last_job_end = now;
    if (jobs_samples.empty() || seconds_between(jobs_samples.back().first, now) >= 0.2)
        jobs_samples.emplace_back(now, done);
    while (jobs_samples.size() > 2 && seconds_between(jobs_samples[1].first, now) >= rate_window)
        jobs_samples.pop_front();
    const double waiting = current_output->jobs_waiting();
    const double span = seconds_between(jobs_samples.front().first, now);
    if (waiting > 0 && span >= 1.0) {
        const double ended = static_cast<double>(done - jobs_samples.front().second);
        const double rate = ended > 0 ? ended / span : 1 / std::max(span, seconds_between(last_job_end, now));
        files_left = waiting / rate;
    }
    if (last_stage) {
        const double ended = static_cast<double>(done - stage_jobs_done);
        if (ended + waiting > 0)
            files_part = std::max(files_part, ended / (ended + waiting));
    }
}

// The estimate from the shares follows the rate of the work done so far
// through a low-pass filter of a few seconds, so that a stage that runs
// slower or faster than its weight bends the estimate instead of throwing
// it about. The time left is at least what the files still queued take.
void ProgressLine::State::update_estimate_locked()
{
    const Clock::time_point now = clock();
    follow_files_locked(now);
    const double elapsed = seconds_between(job_start, now);
    const double share = share_done_locked();
    if (share <= 0.02)
        return;
    const double total = elapsed / share;
    if (estimated_total <= 0) {
        estimated_total = total;
    } else {
        const double step = seconds_between(estimated_at, now);
        estimated_total += (total - estimated_total) * (1 - std::exp(-step / smoothing_seconds));
    }
    estimated_at = now;
}

std::string ProgressLine::State::line_text_locked() const
{
    const double elapsed = seconds_between(job_start, clock());
    const double share = share_done_locked();
    std::string line;
    if (job_pictures > 1)
        line += "picture " + std::to_string(current_picture + 1) + "/" +
                std::to_string(job_pictures) + ", ";
    line += current_stage + ": " + std::to_string(static_cast<int>(share * 100)) + "% done, " +
            duration_text(elapsed);
    if (estimated_total > 0)
        line += ", about " + duration_text(std::max({0.0, estimated_total - elapsed, files_left})) + " left";
    const long files = earlier_files + (current_output ? current_output->files_committed() : 0);
    line += ", " + std::to_string(files) + " files written";
    const int waiting = current_output != nullptr ? current_output->jobs_waiting() : 0;
    if (waiting > 0)
        line += ", " + std::to_string(waiting) + " to write";
    return line;
}

void ProgressLine::State::draw_line_locked()
{
    *line_stream << "\r" << line_text_locked() << "\033[K" << std::flush;
    line_shown = true;
}

ProgressLine::ProgressLine() : state_(std::make_unique<State>()) {}

ProgressLine::~ProgressLine()
{
    stop();
}

void ProgressLine::start(int pictures, std::ostream& console, std::ostream& line)
{
    State& st = *state_;
    std::lock_guard<std::mutex> lock(st.mutex);
    if (st.running)
        return;
    st.running = true;
    st.job_pictures = pictures > 0 ? pictures : 1;
    st.job_start = st.clock();
    st.estimated_total = 0;
    st.line_stream = &line;
    st.console_stream = &console;
    // Both on one terminal: console lines erase the line first.
    if (&console == &std::cout && &line == &std::cerr && ::isatty(STDOUT_FILENO) &&
        ::isatty(STDERR_FILENO)) {
        st.erasing = std::make_unique<ErasingBuffer>(st, std::cout.rdbuf());
        std::cout.rdbuf(st.erasing.get());
    }
    st.redrawer = std::thread([&st] {
        std::unique_lock<std::mutex> lock(st.mutex);
        while (st.running) {
            if (!st.current_stage.empty()) {
                st.update_estimate_locked();
                st.draw_line_locked();
            }
            st.changed.wait_for(lock, redraw_interval);
        }
    });
}

void ProgressLine::stage(int picture, const std::string& stage, double share_done, double share_end,
                         const RunOutput& output)
{
    State& st = *state_;
    std::lock_guard<std::mutex> lock(st.mutex);
    if (st.current_output != &output) {
        if (st.current_output != nullptr)
            st.earlier_files += st.current_output->files_committed();
        st.current_output = &output;
        st.jobs_samples.clear();
    }
    st.last_stage = share_end >= 1.0;
    st.stage_jobs_done = output.jobs_done();
    st.files_part = 0;
    // The last stage mostly waits for the images queued before it, larger
    // than the run's earlier files: their rate is measured afresh.
    if (st.last_stage)
        st.jobs_samples.clear();
    st.current_picture = picture;
    st.current_stage = stage;
    st.current_share = share_done;
    st.current_share_end = std::max(share_done, share_end);
    st.current_part = 0;
    st.current_step = 0;
    st.current_steps = 1;
    // Drawn at once: a short run may end before the next redraw.
    st.changed.notify_all();
}

void ProgressLine::step(int step, int steps)
{
    State& st = *state_;
    std::lock_guard<std::mutex> lock(st.mutex);
    if (steps <= 0)
        return;
    st.current_steps = steps;
    st.current_step = std::clamp(step, 0, steps - 1);
    st.current_part = 0;
}

void ProgressLine::part(long done, long total)
{
    State& st = *state_;
    std::lock_guard<std::mutex> lock(st.mutex);
    if (!st.running || total <= 0)
        return;
    // Work counts of several loops of one step restart at 0; the share
    // never goes back within a step.
    const double part = std::clamp(static_cast<double>(done) / total, 0.0, 1.0);
    st.current_part = std::max(st.current_part, part);
}

void ProgressLine::output_ended(const RunOutput& output)
{
    State& st = *state_;
    std::lock_guard<std::mutex> lock(st.mutex);
    if (st.current_output == &output) {
        st.earlier_files += output.files_committed();
        st.current_output = nullptr;
        st.last_stage = false;
    }
}

std::string ProgressLine::text()
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->running && !state_->current_stage.empty())
        state_->update_estimate_locked();
    return state_->line_text_locked();
}

void ProgressLine::use_clock(std::function<std::chrono::steady_clock::time_point()> now)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->clock = std::move(now);
}

void ProgressLine::stop()
{
    State& st = *state_;
    {
        std::lock_guard<std::mutex> lock(st.mutex);
        if (!st.running)
            return;
        st.running = false;
    }
    st.changed.notify_all();
    st.redrawer.join();
    std::lock_guard<std::mutex> lock(st.mutex);
    st.erase_line_locked();
    if (st.erasing != nullptr) {
        st.console_stream->flush();
        st.console_stream->rdbuf(st.erasing->target());
        st.erasing.reset();
    }
}
