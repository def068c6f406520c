// The command line of Ombrila: options, settings and pictures.
#pragma once

#include "run_driver.h"

#include <string>

struct CommandLine {
    JobSettings job;     // what to run
    int threads = 0;     // --threads, 0 when not given
    bool run = false;    // false: nothing to run, exit with `status`
    int status = 0;      // exit status when run is false
    std::string output;  // text for standard output (help, version)
    std::string error;   // text for the error stream (a bad option)
};

// Reads the arguments. No arguments give the run of para.txt exactly as the
// program has always done it. --help and --version fill `output`; a bad
// option or value fills `error` (one line and the usage hint) with
// status exit_usage, before anything is created.
CommandLine parse_command_line(int argc, const char* const* argv, bool error_is_terminal);

// The line for the error stream that ends a run without arguments which
// found no settings file (`settings_found` false) or ended with
// exit_bad_picture: how to tile a picture of one's own and where the
// options are (Ombrila --help). "" for every other run, so that a run of
// para.txt's picture keeps its console text.
std::string first_run_hint(bool settings_found, int status);
