// The process's one pool of worker threads and what the output keeps in it.
//
// Every parallel piece of the output (strip encoding, band painting,
// background images) runs as oneTBB tasks on one set of threads, sized once
// for the process (thread_pool.h), so background jobs and the encoding
// inside them share the cores instead of multiplying threads. The pool is
// the only process-wide state of the output: besides the threads it keeps
// the buffers of banded images and the queue of background jobs.
#pragma once

#include <opencv2/core.hpp>
#include <tbb/global_control.h>
#include <tbb/task_group.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Sets of buffers kept between images up to a byte budget: the images of a
// run come in a few widths, so a buffer refilled with create() and setTo()
// mostly finds memory of the right size instead of fresh pages. A set holds
// the buffers one user needs at once (a band slot's two, a canvas).
using BufferSet = std::vector<cv::Mat>;

class KeptBuffers {
public:
    explicit KeptBuffers(std::size_t budget_bytes) : budget_(budget_bytes) {}

    std::size_t budget() const { return budget_; }

    // `count` sets, as many of them kept ones as there are (others empty).
    std::vector<BufferSet> take(std::size_t count);
    // Keeps the sets while they fit in the budget; `sets` is emptied.
    void give(std::vector<BufferSet>& sets);
    void clear();
    // Gives the kept buffers' pages back to the system, on the pool's
    // threads, and keeps the buffers.
    void drop_pages();

private:
    std::mutex mutex_;
    std::size_t budget_;
    std::vector<BufferSet> kept_;
};

// Jobs run on the pool's workers, at most `limit` at a time and at most
// `waiting` (by default as many) queued: run() blocks while they are all
// taken, so what the jobs hold stays bounded, and never runs a job itself
// unless no task can be started to take the queue (out of memory); a job
// that queues one does not wait. With a limit below 1 (a pool of one
// thread has no worker to take them) the job runs in the caller. A job
// should catch what it throws; what one throws all the same is kept and
// the other jobs still run. run() throws only when the job could not be
// queued (it has not run then).
class BoundedJobs {
public:
    BoundedJobs() = default;
    ~BoundedJobs();
    BoundedJobs(const BoundedJobs&) = delete;
    BoundedJobs& operator=(const BoundedJobs&) = delete;

    void run(std::function<void()> job, int limit, int waiting = 0);
    // Runs waiting jobs on the caller, oldest first, while `wanted()` holds
    // and one is waiting: for a caller that would otherwise only sleep
    // until they have run.
    void run_waiting_while(const std::function<bool()>& wanted);
    // Until every job has ended; then throws the first exception a job let
    // out since the last wait, if any.
    void wait();

private:
    void drain();
    void run_job(std::function<void()>& job);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> waiting_;
    int drainers_ = 0;                            // tasks taking jobs off the queue
    std::exception_ptr thrown_;                   // the first exception a job let out
    tbb::task_group group_;                       // the drainers
};

// Bytes shared by the banded images written at the same time (their band
// slots): an image takes up to `most` of what is left, at least `least`,
// and waits while not even that is left. When nothing else is taken it
// gets at least `alone` (at least `least`), so one image alone never waits.
// Bytes are given back when the image ends.
class ByteBudget {
public:
    explicit ByteBudget(std::size_t total) : total_(total) {}

    std::size_t take(std::size_t least, std::size_t most, std::size_t alone);
    void give(std::size_t bytes);
    void set_total(std::size_t total);
    std::size_t total() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t total_;
    std::size_t taken_ = 0;
};

struct OutputPool {
    explicit OutputPool(int threads);

    int threads;                                  // the pool's size, at least 1
    tbb::global_control& limit;                   // holds oneTBB to `threads`; never destroyed
    std::atomic<int> test_threads{0};             // set_output_threads_for_tests, 0 none
    std::unique_ptr<tbb::global_control> test_limit;
    std::atomic<int> test_band_rows{0};           // set_band_rows_for_tests, 0 none
    KeptBuffers band_buffers{std::size_t(128) << 20};  // painters' scratch between banded images
    KeptBuffers canvases{~std::size_t(0)};        // background canvases, kept until the jobs end
    ByteBudget band_bytes{std::size_t(96) << 20}; // band slots of the images in flight (sized with the pool)
    BoundedJobs jobs;                             // background images on canvases
    BoundedJobs banded_jobs;                      // background images written in bands
    BoundedJobs file_jobs;                        // small files written in the background
};

// The process's pool; `threads` (see set_output_threads) sizes it when it
// is made, on the first call.
OutputPool& output_pool(int threads = 0);
