/*
 * Keeps the books of one run's files behind a single mutex: what was committed, what failed first,
 * which faults are injected and which jobs are still to end. A background job goes from job_queued
 * through wait_for_turn to job_ended, which wakes the threads sleeping on the shared condition
 * variable. The mutex is not recursive, so a method that holds it must not call another one that
 * locks it. A thread-local pointer, set and restored by RecordedJob, ties the commits of a thread
 * to the output its current job records for.
 */
#include "io/run_output.h"

#include "io/output_pool.h"

#include <cstring>
#include <new>
#include <utility>

namespace {

// The final results: mosaics, outline image, the compact SVG and the PDF,
// error map and errors, density map, statistics, patch data, run summary, seed, preview.
bool is_essential(const std::string& name)
{
    static const char* const names[] = {
        "tiling_result_black_with_init_1.png", "tiling_result_with_init_1.png",
        "divide_with_init_1.png", "mosaic.svg", "mosaic.pdf",
        "preview.png", "error_map.png", "error.txt", "New.txt", "all_data.txt",
        "selected_data.txt", "patch_data.txt", "result_num.txt", "seed.txt"};
    for (const char* essential : names)
        if (name == essential)
            return true;
    // The record of the run: its stage output and its machine-readable summary.
    if (name == "console.txt" || name == "summary.json")
        return true;
    // The marker may stand anywhere in the name but the ending must be .txt, so
    // "a_scale_patch_data_1.txt" passes and the same name ending in .png does not.
    const std::string patch_data = "_scale_patch_data_";
    return name.find(patch_data) != std::string::npos && name.size() > 4 &&
           name.compare(name.size() - 4, 4, ".txt") == 0;
}

// The renders meant for print, which carry the run's resolution.
bool is_print_render(const std::string& name)
{
    // The two merge maps are not among the essential names, so wanted() turns them down unless the
    // whole output set is written.
    static const char* const names[] = {
        "tiling_result_black_with_init_1.png", "tiling_result_with_init_1.png",
        "divide_with_init_1.png", "error_map.png", "merge_map.png", "merge_map2.png"};
    for (const char* render : names)
        if (name == render)
            return true;
    return false;
}

std::string file_name(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The output whose recording the job running on this thread belongs to
// (RecordedJob), or null.
thread_local const RunOutput* recorded_job = nullptr;

} // namespace

long RunOutput::pixels_per_metre(const std::string& path) const
{
    return print_pixels_per_metre > 0 && is_print_render(file_name(path)) ? print_pixels_per_metre
                                                                           : 0;
}

bool RunOutput::wanted(const std::string& path) const
{
    if (set_ == OutputSet::all)
        return true;
    const std::size_t slash = path.find_last_of('/');
    return is_essential(slash == std::string::npos ? path : path.substr(slash + 1));
}

void RunOutput::record_failure(const std::string& path, int error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty path marks the slot as free, so a failure has to be recorded with a non-empty path
    // to count and to keep later ones out.
    if (failure_.path.empty()) {
        failure_.path = path;
        failure_.cause = std::strerror(error);
        failure_.error = error;
    }
}

void RunOutput::record_failure(const std::string& path, const std::string& cause)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure_.path.empty()) {
        failure_.path = path;
        failure_.cause = cause;
        failure_.error = 0;
    }
}

WriteFailure RunOutput::first_failure() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

bool RunOutput::failed() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return !failure_.path.empty();
}

void RunOutput::clear_failure()
{
    std::lock_guard<std::mutex> lock(mutex_);
    failure_ = WriteFailure();
}

void RunOutput::committed(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The set ignores a path it already holds, so committing error.txt twice leaves
    // files_committed() at 1; the recorded list below is a plain vector and takes a repeated path
    // again.
    committed_.insert(path);
    if (recording_ || recorded_job == this)
        recorded_.push_back(path);
}

long RunOutput::files_committed() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<long>(committed_.size());
}

void RunOutput::start_recording()
{
    // Files queued before the recording belong to what came before it.
    wait_for_jobs();
    // Locked only after the wait above, which takes the same mutex itself and needs ending jobs to
    // be able to take it.
    std::lock_guard<std::mutex> lock(mutex_);
    recording_ = true;
    recorded_.clear();
}

void RunOutput::stop_recording()
{
    std::lock_guard<std::mutex> lock(mutex_);
    recording_ = false;
}

bool RunOutput::recording() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return recording_;
}

// The previous pointer is kept because jobs can nest on one thread: wait_for_file runs waiting
// jobs on its caller, which may be inside a job of its own. An unrecorded job sets null, which
// hides the outer job's recording until the destructor restores it.
RecordedJob::RecordedJob(const RunOutput& output, bool recorded) : outer_(recorded_job)
{
    recorded_job = recorded ? &output : nullptr;
}

RecordedJob::~RecordedJob()
{
    recorded_job = outer_;
}

std::vector<std::string> RunOutput::recorded_files() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return recorded_;
}

void RunOutput::inject_fault(const std::string& name_part, long long after_bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    fault_name_part_ = name_part;
    fault_after_bytes_ = after_bytes;
}

long long RunOutput::fault_limit(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!fault_name_part_.empty() && path.find(fault_name_part_) != std::string::npos)
        return fault_after_bytes_;
    // Zero is a real limit, failing at the open, so "no fault" needs a negative value.
    return -1;
}

void RunOutput::inject_out_of_memory(const std::string& name_part)
{
    inject_exception(name_part, [] { throw std::bad_alloc(); });
}

void RunOutput::inject_exception(const std::string& name_part, std::function<void()> toss)
{
    std::lock_guard<std::mutex> lock(mutex_);
    thrown_name_part_ = name_part;
    thrown_ = std::move(toss);
}

void RunOutput::throw_injected(const std::string& path) const
{
    // The function is copied under the lock and called after it is released, so that it may use
    // this output itself without deadlock.
    std::function<void()> toss;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (thrown_name_part_.empty() || path.find(thrown_name_part_) == std::string::npos)
            return;
        toss = thrown_;
    }
    if (toss)
        toss();
}

// Tickets count up per file from 0. When the last pending job of a file ends, its entry is erased
// and numbering restarts at 0, which cannot clash because no older ticket is left. Each call must
// be matched by one job_ended with the same ticket, or the waits below never finish.
long RunOutput::job_queued(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++jobs_;
    Turns& turns = turns_[path];
    turns.pending.insert(turns.next);
    return turns.next++;
}

bool RunOutput::superseded(const std::string& path, long ticket) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = turns_.find(path);
    // The set is ordered, so its last element is the newest job: with tickets 0 and 1 pending, 0
    // is superseded and 1 is not. Reading it needs no emptiness check, since job_ended erases an
    // entry as soon as its set is empty.
    return it != turns_.end() && *it->second.pending.rbegin() > ticket;
}

void RunOutput::wait_for_turn(const std::string& path, long ticket) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    jobs_changed_.wait(lock, [&] {
        const auto it = turns_.find(path);
        // The oldest pending ticket has the turn: with 0 and 1 pending, job 1 sleeps until job 0
        // has ended, even if job 0 skipped its write.
        return it == turns_.end() || *it->second.pending.begin() >= ticket;
    });
}

void RunOutput::wait_for_file(const std::string& path) const
{
    // The text files' jobs may wait long for a thread of the pool, whose
    // one worker (with two threads) is busy with images: the caller, which
    // would only sleep, takes them up until the file's jobs have ended.
    output_pool().file_jobs.run_waiting_while([&] {
        std::lock_guard<std::mutex> lock(mutex_);
        return turns_.count(path) > 0;
    });
    // Jobs of this file may still be running on other threads, so the end is awaited here as well.
    // A job must not wait for its own file: its pending ticket would keep the entry alive for
    // ever.
    std::unique_lock<std::mutex> lock(mutex_);
    jobs_changed_.wait(lock, [&] { return turns_.find(path) == turns_.end(); });
}

void RunOutput::job_ended(const std::string& path, long ticket)
{
    // Notified under the lock: the waiter may destroy the output as soon as
    // it sees no job left.
    std::lock_guard<std::mutex> lock(mutex_);
    --jobs_;
    ++jobs_done_;
    const auto it = turns_.find(path);
    if (it != turns_.end()) {
        it->second.pending.erase(ticket);
        if (it->second.pending.empty())
            turns_.erase(it);
    }
    // All waiters are woken because they share one condition variable but wait for different
    // things: a turn, a file or the end of all jobs. Waking just one could pick a thread whose
    // condition still fails.
    jobs_changed_.notify_all();
}

int RunOutput::jobs_waiting() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return jobs_;
}

long RunOutput::jobs_done() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return jobs_done_;
}

void RunOutput::wait_for_jobs() const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Must not be called from inside a job, which is itself counted in jobs_ until job_ended.
    jobs_changed_.wait(lock, [this] { return jobs_ == 0; });
}
