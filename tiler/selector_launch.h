// Starting Selvane for a run with box selection, and waiting for it.
#pragma once

#include <ostream>
#include <string>

// Runs Selvane on `picture` and waits until its window is closed. Whatever
// happens (not found, not started, ended abnormally) is said on `out` and
// the run goes on with flag.txt as it stands.
void run_selector(const std::string& picture, std::ostream& out);
