// Where warnings of the run go: on standard output among the stage lines,
// where they have always been, or on the error stream when the stage
// output is switched off (--quiet), so that they are never lost.
#pragma once

#include <ostream>

void set_quiet_console(bool quiet);
std::ostream& warning_stream();
