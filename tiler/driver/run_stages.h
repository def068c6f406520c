// The stages of one picture's run, from the source tiles to the error
// maps; the driver runs them in order, between the settings and the end.
#pragma once

#include "picture_context.h"
#include "setup/run_parameters.h"

#include <vector>

// The stages of a run with `settings`, in the order they run.
std::vector<Stage> stages_of_run(const RunParameters& settings);
