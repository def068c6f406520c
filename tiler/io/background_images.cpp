#include "io/background_images.h"

#include "io/output_pool.h"
#include "io/platform.h"
#include "io/thread_pool.h"
#include "io/thrown_cause.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <mutex>
#include <utility>

namespace {

// A job for every four threads, three at most: each job's encoding takes
// threads of the same pool, and every running job holds a canvas (37 MB for
// the candidate images' indices, up to 112 MiB in colour).
int jobs_running()
{
    const int threads = output_thread_count();
    return threads < 2 ? 0 : std::clamp(threads / 4, 1, 3);
}
// A waiting job holds no canvas, only what it draws from (the candidate
// images: their patches and side sequences, a few KB): all 48 jobs of a
// search wait at once, so that the search never waits for its images.
constexpr int canvas_jobs_waiting = 64;

// The canvas jobs queued and not yet ended, and whether the last of them
// gives the canvases up (give_up_canvases_when_drawn).
struct CanvasJobs {
    std::mutex mutex;
    int pending = 0;
    bool give_up = false;
};
CanvasJobs canvas_jobs;

// One canvas job fewer: the last one gives the canvases up when asked to.
void canvas_job_ended(OutputPool& pool) noexcept
{
    std::lock_guard<std::mutex> lock(canvas_jobs.mutex);
    if (--canvas_jobs.pending == 0 && canvas_jobs.give_up) {
        canvas_jobs.give_up = false;
        pool.canvases.clear();
    }
}

// Banded images share the band budget, so their memory does not grow with
// their number: one for every four threads (rounded up), each painting and
// encoding its bands on the whole pool. More images at once split the budget
// into single bands that wait on each other: one for every two threads made
// a 100 x 100 run 8 % slower on 15 threads and a 500 x 500 run 17 % slower.
// Rounded down, the error map of the final results waited for a slot: with
// essential outputs at 100 x 100 the final images took 14 ms longer on 10
// threads (2 slots instead of 3) and 6 ms on 15 (3 instead of 4).
int banded_jobs_running()
{
    const int threads = output_thread_count();
    return threads < 2 ? 0 : std::max(1, (threads + 3) / 4);
}
// Waiting, each job holds a copy of what it draws: at 500 x 500 cells a
// few MB (a tiling's copy, shared by the images of one rendering, or a
// density drawing: 2 to 5 MB). A run with all outputs queues about 70:
// all wait at once, so that the tiling never waits for its images, where 32
// held it back (0.54 s instead of 0.2 s at 100 x 100 on 10 threads).
constexpr int banded_jobs_waiting = 96;

// Runs `job` as one of the banded images' jobs.
void run_banded_job(std::function<void()> job)
{
    output_pool().banded_jobs.run(std::move(job), banded_jobs_running(), banded_jobs_waiting);
}

// Text files spend their jobs waiting on the disk's sync (2 to 14 ms): two
// at a time, beside the images instead of in their slots, where one held
// the final error map back until its sync was done.
int file_jobs_running()
{
    return output_thread_count() < 2 ? 0 : 2;
}
// A few text files each rendering, mostly superseded before they run.
constexpr int file_jobs_waiting = 32;

// The first exception the jobs leave to the run's thread (an internal
// error, or one that could not even be recorded), for
// finish_background_images to throw there.
std::mutex job_error_mutex;
std::exception_ptr job_error;

void keep_job_error(std::exception_ptr thrown) noexcept
{
    std::lock_guard<std::mutex> lock(job_error_mutex);
    if (!job_error)
        job_error = std::move(thrown);
}

// Records what a job writing `path` threw (the current exception) as the
// failure of `path`: out of memory as ENOMEM, anything else as an internal
// error with its text, kept to be thrown by finish_background_images. Never
// throws, so that the job still says it ended.
void record_thrown(RunOutput& output, const std::string& path) noexcept
{
    const std::exception_ptr thrown = std::current_exception();
    const ThrownCause cause = thrown_cause(thrown);
    try {
        if (cause.out_of_memory) {
            output.record_failure(path, ENOMEM);
            return;
        }
        output.record_failure(path, "internal error: " + cause.text);
        // The file only: its folder is set aside under another name.
        const std::string file = path.substr(path.find_last_of('/') + 1);
        keep_job_error(std::make_exception_ptr(
            BackgroundJobError(cause.text + " (in the job writing " + file + ")")));
    } catch (...) {
        // No memory left for the record itself: the job's own exception
        // ends the run instead.
        keep_job_error(thrown);
    }
}

// Queues `job`, which writes `path` through `output` and has taken `ticket`,
// on `jobs`: a job that could not be queued (out of memory) has ended.
template <class MakeJob>
void queue_job(BoundedJobs& jobs, int limit, int waiting, RunOutput& output, const std::string& path,
               long ticket, const MakeJob& make)
{
    try {
        jobs.run(make(), limit, waiting);
    } catch (...) {
        output.job_ended(path, ticket);
        throw;
    }
}

// The job that writes `path` through `output` with `write` in the file's
// turn (it has taken `ticket`; `recorded` says whether it was queued while
// recording): one that a later job of the same file follows is skipped, and
// what it throws is recorded as the failure of `path`. `ended` runs just
// before the output hears that the job has ended.
template <class Write, class Ended>
std::function<void()> turn_job(RunOutput& output, const std::string& path, long ticket, bool recorded,
                               Write write, Ended ended)
{
    return [&output, path, ticket, recorded, write = std::move(write), ended = std::move(ended)] {
        const RecordedJob recording(output, recorded);
        try {
            // A later job writes the same file again: this one would be
            // overwritten unseen.
            if (!output.superseded(path, ticket)) {
                output.wait_for_turn(path, ticket);
                write();
            }
        } catch (...) {
            record_thrown(output, path);
        }
        ended();
        output.job_ended(path, ticket);
    };
}

// Queues `write` of `path` on `jobs`, `waiting` at most, in the file's
// turn; a job that a later one of the same file follows is skipped.
void queue_write(BoundedJobs& jobs, int limit, int waiting, RunOutput& output, const std::string& path,
                 std::function<void()> write)
{
    const long ticket = output.job_queued(path);
    const bool recorded = output.recording();
    queue_job(jobs, limit, waiting, output, path, ticket,
              [&] { return turn_job(output, path, ticket, recorded, std::move(write), [] {}); });
}

}  // namespace

void draw_in_background(RunOutput& output, const std::string& path,
                        std::function<void(cv::Mat& canvas)> draw)
{
    OutputPool& pool = output_pool();
    const long ticket = output.job_queued(path);
    const bool recorded = output.recording();
    {
        std::lock_guard<std::mutex> lock(canvas_jobs.mutex);
        ++canvas_jobs.pending;
    }
    // The job ends it, or its queueing that throws.
    struct Ended {
        OutputPool& pool;
        bool queued = false;
        ~Ended()
        {
            if (!queued)
                canvas_job_ended(pool);
        }
    } ended{pool};
    queue_job(pool.jobs, jobs_running(), canvas_jobs_waiting, output, path, ticket, [&] {
        auto draw_on_canvas = [&pool, &output, path, draw = std::move(draw)] {
            std::vector<BufferSet> sets = pool.canvases.take(1);
            sets[0].resize(1);
            try {
                draw(sets[0][0]);
            } catch (...) {
                // The image is recorded as not written, like a failed
                // write, and the canvas is given up.
                sets[0][0].release();
                record_thrown(output, path);
            }
            pool.canvases.give(sets);
        };
        return turn_job(output, path, ticket, recorded, std::move(draw_on_canvas),
                        [&pool] { canvas_job_ended(pool); });
    });
    ended.queued = true;
}

void give_up_canvases_when_drawn()
{
    OutputPool& pool = output_pool();
    std::lock_guard<std::mutex> lock(canvas_jobs.mutex);
    if (canvas_jobs.pending == 0)
        pool.canvases.clear();
    else
        canvas_jobs.give_up = true;
}

void write_in_background(RunOutput& output, const std::string& path, std::function<void()> write)
{
    queue_write(output_pool().banded_jobs, banded_jobs_running(), banded_jobs_waiting, output, path,
                std::move(write));
}

void write_file_in_background(RunOutput& output, const std::string& path, std::function<void()> write)
{
    queue_write(output_pool().file_jobs, file_jobs_running(), file_jobs_waiting, output, path,
                std::move(write));
}

void write_text_in_background(RunOutput& output, const std::string& path, std::string text,
                              WriteMode mode)
{
    if (!output.wanted(path))
        return;
    write_file_in_background(output, path, [&output, path, text = std::move(text), mode] {
        write_text_file(output, path, text, mode);
    });
}

void prepare_in_background(std::function<void()> job)
{
    run_banded_job([job = std::move(job)] {
        try {
            job();
        } catch (...) {
            // Only preparation: the images make what it could not for want
            // of memory. Anything else is a fault of its own.
            const std::exception_ptr thrown = std::current_exception();
            if (!out_of_memory(thrown))
                keep_job_error(thrown);
        }
    });
}

void wait_for_background_jobs() noexcept
{
    OutputPool& pool = output_pool();
    for (BoundedJobs* jobs : {&pool.jobs, &pool.banded_jobs, &pool.file_jobs}) {
        try {
            jobs->wait();
        } catch (...) {
            // A job that let its exception out; the others have ended too.
            keep_job_error(std::current_exception());
        }
    }
}

int banded_images_at_once()
{
    return std::max(1, banded_jobs_running());
}

void finish_background_images(FreeMemory memory)
{
    OutputPool& pool = output_pool();
    wait_for_background_jobs();
    {
        std::lock_guard<std::mutex> lock(canvas_jobs.mutex);
        canvas_jobs.give_up = false;
        pool.canvases.clear();
    }
    std::exception_ptr thrown;
    {
        std::lock_guard<std::mutex> lock(job_error_mutex);
        thrown.swap(job_error);
    }
    if (thrown)
        std::rethrow_exception(thrown);
    if (memory == FreeMemory::returned) {
        return_free_memory();
        return;
    }
    // The exit would free them one page at a time on one thread, after the
    // last file; here they go on the pool's threads at once (at 100 x 100
    // the exit took 10 ms less). Done before returning: a job still running
    // when the process ends would meet its statics being destroyed.
    pool.band_buffers.drop_pages();
}
