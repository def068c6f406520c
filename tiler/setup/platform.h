// Operating-system services of the run driver, kept in one small layer.
#pragma once

#include <string>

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

// Runs `program_path` without a shell, in the current working directory,
// and waits for it to end. Returns false if it could not be started.
bool run_and_wait(const std::string& program_path);

// The end-of-run pause: when standard input is a terminal, prints a prompt
// and waits for a key; otherwise returns at once.
void wait_for_key();
