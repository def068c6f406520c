/*
 * Picks the warning stream from a flag read at each call, so set it first.
 */
#include "io/console.h"

#include <iostream>

namespace {

bool quiet_console = false;

} // namespace

void set_quiet_console(bool quiet)
{
    quiet_console = quiet;
}

std::ostream& warning_stream()
{
    return quiet_console ? std::cerr : std::cout;
}
