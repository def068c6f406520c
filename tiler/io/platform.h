// Operating-system services of the run driver, kept in one small layer.
#pragma once

#include <string>
#include <vector>

bool path_exists(const std::string& path);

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
// working directory, with no signal blocked, and waits for it to end.
ChildResult run_and_wait(const std::string& program_path,
                         const std::vector<std::string>& arguments = {});

// The end-of-run pause: when standard input is a terminal, prints a prompt
// and waits for a key; otherwise returns at once.
void wait_for_key();
