#include "io/thread_pool.h"

#include "io/output_pool.h"
#include "io/platform.h"

#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <sched.h>
#include <sys/resource.h>
#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>
#include <utility>

namespace {

int default_threads()
{
    if (const char* text = std::getenv("OMBRILA_PNG_THREADS")) {
        // Text that is no number gives 0 and falls through to the core count; "8x" counts as 8,
        // and 1000 is capped at 256.
        const long n = std::strtol(text, nullptr, 10);
        if (n > 0)
            return static_cast<int>(std::min(n, 256L));
    }
    // The cores this process may run on (taskset, a container's CPU set),
    // not all cores of the machine: more threads than cores only adds
    // switching and memory.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return CPU_COUNT(&allowed);
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// The address space the process may take (ulimit -v), or 0 for no limit.
std::size_t address_space_limit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 0;
    return static_cast<std::size_t>(limit.rlim_cur);
}

// Under an address-space limit every thread costs some of it before it does
// any work: glibc gives each thread that allocates a heap of its own,
// reserving 64 MiB, and every oneTBB worker a 4 MiB stack. At 500 x 500 a
// batch on 15 threads ran out of memory under ulimit -v 1000000 with a heap
// a thread, and finished under 500000 with one heap for all. So the heaps
// are shared, one for every GiB of the limit, and the threads' stacks kept
// to a sixteenth of it.
void share_heaps(std::size_t limit)
{
#ifdef M_ARENA_MAX
    mallopt(M_ARENA_MAX, static_cast<int>(std::clamp<std::size_t>(limit >> 30, 1, 64)));
#else
    (void)limit;
#endif
}

int threads_within(std::size_t limit, int threads)
{
    const std::size_t stacks = limit / 16 / (std::size_t(4) << 20);
    return static_cast<int>(std::clamp<std::size_t>(stacks, 1, static_cast<std::size_t>(threads)));
}

// Starts the pool's workers now, while there is memory for their stacks:
// oneTBB starts a worker on a thread of its own when work first needs it,
// and a start that fails there (no address space left) ends the process.
// Each of `threads` tasks waits a little for the others, so that every
// worker takes one.
void start_workers(int threads)
{
    std::atomic<int> arrived{0};
    tbb::parallel_for(
        0, threads,
        [&arrived, threads](int) {
            ++arrived;
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
            while (arrived.load() < threads && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
        },
        tbb::simple_partitioner());
}

// The pool's thread limit, made in storage that is never given back: it
// stays while the process ends. Lifted, it would let oneTBB start the
// workers a smaller pool never had, as the library is torn down: one such
// worker ran into freed state and aborted the exit (pure virtual method
// called), and under ulimit -v their start fails and aborts too.
tbb::global_control& lasting_limit(std::size_t threads)
{
    alignas(tbb::global_control) static unsigned char storage[sizeof(tbb::global_control)];
    return *new (storage) tbb::global_control(tbb::global_control::max_allowed_parallelism, threads);
}

// The pool's size for `wanted` threads: fewer under an address-space limit.
int pool_threads(int wanted)
{
    const std::size_t limit = address_space_limit();
    if (limit == 0)
        return wanted;
    share_heaps(limit);
    return threads_within(limit, wanted);
}

}  // namespace

// 4 threads would get 48 MiB and are raised to 96, 10 get 120, and 20 would get 240 and are cut to
// 192. Zero or a negative count is treated as one thread.
std::size_t band_budget_bytes(int threads)
{
    // 12 MiB a thread, at least 96 MiB and at most 192 MiB: the images in
    // flight share it. Measured on 15 threads at 100 x 100: 8 MiB a thread
    // kept the peak near 500 MB but the run 20 % slower; 448 MiB for the
    // rows alone took a 500 x 500 run to 2.3 GB.
    return std::clamp<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)) * (12u << 20),
                                   96u << 20, 192u << 20);
}

// Returns exactly `count` sets: the most recently kept ones first, then empty ones when the store
// runs out.
std::vector<BufferSet> KeptBuffers::take(std::size_t count)
{
    std::vector<BufferSet> sets(count);
    std::lock_guard<std::mutex> lock(mutex_);
    for (BufferSet& set : sets) {
        if (kept_.empty())
            break;
        set = std::move(kept_.back());
        kept_.pop_back();
    }
    return sets;
}

void KeptBuffers::give(std::vector<BufferSet>& sets)
{
    // A create() that ran out of memory leaves its matrix with the size it
    // was asked for and no data: kept, it would pass a later size check and
    // be painted into through a null pointer.
    for (BufferSet& set : sets)
        for (cv::Mat& m : set)
            if (m.data == nullptr)
                m.release();
    const auto bytes = [](const BufferSet& set) {
        std::size_t total = 0;
        for (const cv::Mat& m : set)
            total += m.total() * m.elemSize();
        return total;
    };
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t kept = 0;
    for (const BufferSet& set : kept_)
        kept += bytes(set);
    for (BufferSet& set : sets) {
        const std::size_t size = bytes(set);
        if (size == 0 || size > budget_ - kept)
            continue;
        kept += size;
        kept_.push_back(std::move(set));
    }
    sets.clear();
}

void KeptBuffers::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    kept_.clear();
}

void KeptBuffers::drop_pages()
{
    // Swapped out so that the mutex is free during the parallel loop; a take in the meantime gets
    // empty sets. The final give checks the budget again, so sets may be dropped if others came
    // in.
    std::vector<BufferSet> sets;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sets.swap(kept_);
    }
    // Only a continuous matrix is one block of total() * elemSize() bytes, so others are left out
    // but still given back.
    std::vector<cv::Mat*> buffers;
    for (BufferSet& set : sets)
        for (cv::Mat& m : set)
            if (m.data != nullptr && m.isContinuous())
                buffers.push_back(&m);
    tbb::parallel_for(std::size_t(0), buffers.size(), [&buffers](std::size_t i) {
        ::drop_pages(buffers[i]->data, buffers[i]->total() * buffers[i]->elemSize());
    });
    give(sets);
}

BoundedJobs::~BoundedJobs()
{
    try {
        wait();
    } catch (...) {
        // The process is ending: nobody is left to hear of it.
    }
}

void BoundedJobs::run_job(std::function<void()>& job)
{
    try {
        job();
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!thrown_)
            thrown_ = std::current_exception();
    }
}

namespace {

// The queue whose job the thread is running, if any.
thread_local const BoundedJobs* draining = nullptr;

}  // namespace

void BoundedJobs::run(std::function<void()> job, int limit, int waiting)
{
    if (limit < 1) {
        run_job(job);
        return;
    }
    const int queued = waiting > 0 ? waiting : limit;
    std::unique_lock<std::mutex> lock(mutex_);
    // The caller waits for room and never runs a job itself: the jobs are
    // the pool's, the caller's thread is the computation's. A job queueing
    // another one of its queue does not wait: it would wait for itself.
    if (draining != this)
        changed_.wait(lock, [&] { return static_cast<int>(waiting_.size()) < queued; });
    waiting_.push_back(std::move(job));
    if (drainers_ < limit) {
        ++drainers_;
        try {
            group_.run([this] { drain(); });
        } catch (...) {
            // No task for it (out of memory): the caller takes the queue, so
            // that no job is left waiting for a drainer that never comes.
            lock.unlock();
            drain();
        }
    }
}

void BoundedJobs::run_waiting_while(const std::function<bool()>& wanted)
{
    while (wanted()) {
        std::function<void()> job;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (waiting_.empty())
                return;
            job = std::move(waiting_.front());
            waiting_.pop_front();
        }
        changed_.notify_all();
        run_job(job);
    }
}

void BoundedJobs::drain()
{
    const BoundedJobs* const outer = draining;
    draining = this;
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (waiting_.empty()) {
                --drainers_;
                draining = outer;
                return;
            }
            job = std::move(waiting_.front());
            waiting_.pop_front();
        }
        changed_.notify_all();
        run_job(job);
    }
}

void BoundedJobs::wait()
{
    group_.wait();
    std::exception_ptr thrown;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        thrown.swap(thrown_);
    }
    if (thrown)
        std::rethrow_exception(thrown);
}

std::size_t ByteBudget::take(std::size_t least, std::size_t most, std::size_t alone)
{
    least = std::min(least, most);
    alone = std::clamp(alone, least, most);
    std::unique_lock<std::mutex> lock(mutex_);
    // With nothing taken, any request is admitted, so one whose `least` exceeds the total runs
    // alone instead of waiting forever.
    changed_.wait(lock, [&] { return taken_ == 0 || taken_ + least <= total_; });
    // set_total may have lowered the total below what is taken, and the unsigned difference would
    // wrap.
    const std::size_t left = taken_ < total_ ? total_ - taken_ : 0;
    // With a total of 100 and 70 taken, least 20 and most 50 give 30. With nothing taken, least
    // 120, alone 150 and most 200 give 150.
    const std::size_t bytes = std::max(taken_ == 0 ? alone : least, std::min(most, left));
    taken_ += bytes;
    return bytes;
}

void ByteBudget::give(std::size_t bytes)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Callers give back the number take returned; the clamp keeps the count from wrapping
        // below zero.
        taken_ -= std::min(bytes, taken_);
    }
    changed_.notify_all();
}

std::size_t ByteBudget::total() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return total_;
}

void ByteBudget::set_total(std::size_t total)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        total_ = total;
    }
    changed_.notify_all();
}

OutputPool::OutputPool(int threads)
    : threads(pool_threads(threads > 0 ? threads : default_threads())),
      limit(lasting_limit(static_cast<std::size_t>(this->threads)))
{
    tune_allocator_for_images();
    band_bytes.set_total(band_budget_bytes(this->threads));
    if (address_space_limit() > 0)
        start_workers(this->threads);
}

OutputPool& output_pool(int threads)
{
    static OutputPool pool(threads);
    return pool;
}

void set_output_threads(int threads)
{
    output_pool(threads);
}

int output_thread_count()
{
    const OutputPool& pool = output_pool();
    const int test_threads = pool.test_threads.load();
    return test_threads > 0 ? test_threads : pool.threads;
}

void set_output_threads_for_tests(int threads)
{
    OutputPool& pool = output_pool();
    // TBB applies the lowest of the live limits, so a test can cut parallelism below the pool's
    // own limit but not lift it above. With 0, this reset alone brings the pool's limit back.
    pool.test_limit.reset();
    if (threads > 0)
        pool.test_limit = std::make_unique<tbb::global_control>(
            tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
    pool.test_threads = threads > 0 ? threads : 0;
    pool.band_bytes.set_total(band_budget_bytes(threads > 0 ? threads : pool.threads));
}
