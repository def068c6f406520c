// Operating-system services of the run driver, kept in one small layer.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

bool path_exists(const std::string& path);

// Sets the allocator up for a process of large, short-lived image buffers:
// blocks of 128 MiB or more are mapped on their own and unmapped when freed,
// instead of the threshold growing with the first large frees and the
// freed buffers staying in the heap; heaps open with room to grow. Once,
// before the first large image and before the pool's threads allocate.
void tune_allocator_for_images();

// Hands the free memory of the heaps back to the system (after a large
// image, so that the run's resident memory follows what it holds). A call
// while another thread's is under way returns at once.
void return_free_memory();

// Gives the whole pages inside [data, data + bytes) back to the system; the
// memory stays allocated and reads as zeros until written again.
void drop_pages(void* data, std::size_t bytes);

// Creates one directory level. Returns true when it exists afterwards.
bool make_directory(const std::string& path);

// Renames a directory; returns false on failure.
bool rename_path(const std::string& from, const std::string& to);

// Directory of the running executable, ending with "/" (empty if unknown).
std::string executable_directory();

// Finds `program` in the working directory, beside the running executable,
// then on PATH. Returns the path to run, or an empty string.
std::string find_program(const std::string& program);

struct ChildResult {
    bool started = false;  // the program could be started
    int exit_status = 0;   // its exit status when it ended normally
    int signal = 0;        // the signal that ended it, 0 when it ended normally
};

// Runs `program_path` with `arguments` without a shell, in the current
// working directory, with no signal blocked, and waits for it to end. The
// child is known to end_running_child while it runs, and gets SIGTERM when
// this process ends, however it ends (the parent-death signal); `started`
// is false when the program could not be executed.
ChildResult run_and_wait(const std::string& program_path,
                         const std::vector<std::string>& arguments = {});

// Sends SIGTERM to the program run_and_wait is waiting for, if any, so that
// it ends with the run. Safe to call from the signal watcher thread.
void end_running_child();

// One input file read whole, or why not.
struct InputFile {
    bool found = false;   // something has the path
    bool read = false;    // a regular file, read completely into `text`
    std::string text;
    std::string problem;  // when found but not read, e.g. "is a FIFO (named pipe), not a regular file"
};

// Reads `path` when it is a regular file of at most `limit` bytes. A FIFO,
// device, socket or folder is never read (nor waited on): it is opened, if
// at all, without blocking and refused after a look at what it is.
InputFile read_input_file(const std::string& path, std::size_t limit);

// The end-of-run pause: when standard input is a terminal, prints a prompt
// on `out` and waits for a key; otherwise returns at once.
void wait_for_key(std::ostream& out);
