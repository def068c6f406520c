// What one picture's run writes: which files belong to it, which it has
// committed, and its first write failure.
//
// Every writer of the run (OutputFile and what builds on it) records into
// the run's RunOutput, so two runs in one process never see each other's
// failures. All members may be called from several threads at once.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// Which files a run writes: every file, or only the final results.
enum class OutputSet { all, essential };

struct WriteFailure {
    std::string path;   // final name of the file that failed; empty when none failed
    std::string cause;  // what the system said, e.g. "No space left on device"
    int error = 0;      // the errno behind `cause`; 0 when it is no system error
};

class RunOutput {
public:
    explicit RunOutput(OutputSet set = OutputSet::all) : set_(set) {}
    ~RunOutput() { wait_for_jobs(); }  // a job writing through it never outlives it
    RunOutput(const RunOutput&) = delete;
    RunOutput& operator=(const RunOutput&) = delete;

    OutputSet set() const { return set_; }
    void set_set(OutputSet set) { set_ = set; }

    // True when the file `path` (its folder is ignored) belongs to the
    // output set. Writers skip other files (and report success); stages ask
    // first so that they skip drawing them too.
    bool wanted(const std::string& path) const;

    // Keeps the first failure only: it names the cause of the run's end.
    void record_failure(const std::string& path, int error);
    void record_failure(const std::string& path, const std::string& cause);
    WriteFailure first_failure() const;
    bool failed() const;
    void clear_failure();

    // A file now stands complete under its final name.
    void committed(const std::string& path);
    // Distinct files committed: a file written again (an appended text, an
    // image redrawn) counts once, as it stands once in the folder.
    long files_committed() const;

    // Names of the files committed while recording, and of those that jobs
    // queued while recording commit later (RecordedJob); a batch uses it to
    // copy the picture-independent files of its first run into the later
    // ones. The recording begins once the jobs queued before it have ended,
    // so that none of their files is taken for one written while recording,
    // and its list is whole once the jobs queued while recording have ended.
    void start_recording();
    void stop_recording();
    bool recording() const;
    std::vector<std::string> recorded_files() const;

    // Makes writes to files whose name contains `name_part` fail with "No
    // space left on device" once `after_bytes` bytes were written (0: at the
    // open); an empty `name_part` turns it off. For tests of the failure
    // paths without a full disk.
    void inject_fault(const std::string& name_part, long long after_bytes);
    // The injected byte limit for `path`, or -1 when none applies.
    long long fault_limit(const std::string& path) const;
    // Makes the opening of files whose name contains `name_part` throw
    // std::bad_alloc, as an allocation that fails would; an empty
    // `name_part` turns it off. For tests of the out-of-memory paths.
    void inject_out_of_memory(const std::string& name_part);
    // The same with what `toss` throws instead (a fault of the program).
    void inject_exception(const std::string& name_part, std::function<void()> toss);
    // Throws what is injected for the opening of `path`, if anything.
    void throw_injected(const std::string& path) const;

    // Jobs on the pool that write through this output (background_images.h)
    // say when they are queued and when they end; wait_for_jobs() returns
    // when none is left. Jobs that write the same file take turns in the
    // order they were queued, so the file ends as the last one wrote it: a
    // job gets a ticket when it is queued, waits for the turn of its ticket
    // before writing, and may skip its write when a later job of the same
    // file is queued already (superseded).
    long job_queued(const std::string& path);
    bool superseded(const std::string& path, long ticket) const;
    void wait_for_turn(const std::string& path, long ticket) const;
    void job_ended(const std::string& path, long ticket);
    void wait_for_jobs() const;
    // Until every job queued so far for `path` has ended (before reading
    // the file back); meanwhile the caller runs the text files' jobs still
    // waiting for a thread of the pool (background_images.h).
    void wait_for_file(const std::string& path) const;
    // Jobs queued and not yet ended, and jobs ended so far: what the
    // progress line counts as still to be written.
    int jobs_waiting() const;
    long jobs_done() const;

    // Whether committed files and their folder are flushed to the disk.
    bool sync = true;

    // Resolution of the final renders (the mosaics, the outline image, the
    // error and merge maps), written into their PNG pHYs chunk; 0: none.
    long print_pixels_per_metre = 0;
    // print_pixels_per_metre for `path` (its folder is ignored) when it is a
    // final render, else 0.
    long pixels_per_metre(const std::string& path) const;

private:
    OutputSet set_;
    mutable std::mutex mutex_;            // guards everything below
    WriteFailure failure_;
    bool recording_ = false;
    std::vector<std::string> recorded_;
    std::string fault_name_part_;
    long long fault_after_bytes_ = 0;
    std::string thrown_name_part_;        // files whose opening throws
    std::function<void()> thrown_;        // what it throws
    std::set<std::string> committed_;     // final names of the committed files
    int jobs_ = 0;                        // jobs queued and not yet ended
    long jobs_done_ = 0;                  // jobs ended
    struct Turns {
        long next = 0;                    // the ticket of the next job queued
        std::set<long> pending;           // tickets of the jobs not yet ended
    };
    std::map<std::string, Turns> turns_;  // by file, while it has jobs
    mutable std::condition_variable jobs_changed_;
};

// Kept by a background job around its work, on whatever thread runs it:
// the files that thread commits through `output` meanwhile are recorded
// when `recorded` (the job was queued while recording), else not, even
// while the recording is on.
class RecordedJob {
public:
    RecordedJob(const RunOutput& output, bool recorded);
    ~RecordedJob();
    RecordedJob(const RecordedJob&) = delete;
    RecordedJob& operator=(const RecordedJob&) = delete;

private:
    const RunOutput* outer_;  // what the thread recorded for before
};
