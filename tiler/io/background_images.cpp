#include "io/background_images.h"

#include "io/output_pool.h"
#include "io/platform.h"
#include "io/thread_pool.h"

#include <tbb/task_group.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <utility>

namespace {

// A job for every four threads, three at most: each job's encoding takes
// threads of the same pool, and every running job holds a canvas (37 MB for
// the candidate images' indices, up to 112 MiB in colour). One for every six
// left the patch search running a candidate image itself every 30 ms on 10
// threads, 9 % of the run.
int jobs_running()
{
    const int threads = output_thread_count();
    return threads < 2 ? 0 : std::clamp(threads / 4, 1, 3);
}

// Banded images share the band budget, so their memory does not grow with
// their number: one for every four threads (rounded up), each painting and
// encoding its bands on the whole pool, and up to 32 queued (each holds a
// copy of what it draws, a few MB). More images at once split the budget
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
constexpr int banded_jobs_waiting = 32;

// Runs `job` as one of the banded images' jobs; the caller helps while the
// queue is full.
void run_banded_job(std::function<void()> job)
{
    output_pool().banded_jobs.run(std::move(job), banded_jobs_running(), banded_jobs_waiting, true);
}

// Text files spend their jobs waiting on the disk's sync (2 to 14 ms): two
// at a time, beside the images instead of in their slots, where one held
// the final error map back until its sync was done.
int file_jobs_running()
{
    return output_thread_count() < 2 ? 0 : 2;
}

// Queues `write` of `path` on `jobs`, in the file's turn; a job that a later
// one of the same file follows is skipped.
void queue_write(BoundedJobs& jobs, int limit, RunOutput& output, const std::string& path,
                 std::function<void()> write)
{
    const long ticket = output.job_queued(path);
    jobs.run(
        [&output, path, ticket, write = std::move(write)] {
            // A later job writes the same file again: this one would be
            // overwritten unseen.
            if (!output.superseded(path, ticket)) {
                output.wait_for_turn(path, ticket);
                try {
                    write();
                } catch (const std::exception&) {
                    output.record_failure(path, ENOMEM);
                }
            }
            output.job_ended(path, ticket);
        },
        limit, banded_jobs_waiting, true);
}

}  // namespace

void draw_in_background(RunOutput& output, const std::string& path,
                        std::function<void(cv::Mat& canvas)> draw)
{
    OutputPool& pool = output_pool();
    const long ticket = output.job_queued(path);
    pool.jobs.run(
        [&pool, &output, path, ticket, draw = std::move(draw)] {
            if (!output.superseded(path, ticket)) {
                output.wait_for_turn(path, ticket);
                std::vector<BufferSet> sets = pool.canvases.take(1);
                sets[0].resize(1);
                cv::Mat& canvas = sets[0][0];
                try {
                    draw(canvas);
                } catch (const std::exception&) {
                    // Out of memory: the image is recorded as not written,
                    // like a failed write, and the canvas is given up.
                    canvas.release();
                    output.record_failure(path, ENOMEM);
                }
                pool.canvases.give(sets);
            }
            output.job_ended(path, ticket);
        },
        jobs_running(), 0, true);
}

void write_in_background(RunOutput& output, const std::string& path, std::function<void()> write)
{
    queue_write(output_pool().banded_jobs, banded_jobs_running(), output, path, std::move(write));
}

void write_file_in_background(RunOutput& output, const std::string& path, std::function<void()> write)
{
    queue_write(output_pool().file_jobs, file_jobs_running(), output, path, std::move(write));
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
        } catch (const std::exception&) {
            // Only preparation: the images make what it could not.
        }
    });
}

int banded_images_at_once()
{
    return std::max(1, banded_jobs_running());
}

void finish_background_images(FreeMemory memory, const std::function<void()>& meanwhile)
{
    OutputPool& pool = output_pool();
    pool.jobs.wait();
    pool.banded_jobs.wait();
    pool.file_jobs.wait();
    pool.canvases.clear();
    if (memory == FreeMemory::returned) {
        return_free_memory();
        if (meanwhile)
            meanwhile();
        return;
    }
    // The exit would free them one page at a time on one thread, after the
    // last file; here they go on all of the pool's threads at once (at
    // 100 x 100 the exit took 10 ms less), while the caller goes on with
    // `meanwhile`. Waited for here: a job still running when the process
    // ends would meet its statics being destroyed.
    tbb::task_group dropping;
    dropping.run([&pool] { pool.band_buffers.drop_pages(); });
    if (meanwhile) {
        try {
            meanwhile();
        } catch (...) {
            dropping.wait();
            throw;
        }
    }
    dropping.wait();
}
