/*
 * Hands out the run last given to set_legacy_output, else one static RunOutput.
 */
#include "io/legacy_output.h"

namespace {

RunOutput* current = nullptr;

} // namespace

RunOutput& legacy_output()
{
    static RunOutput output;
    return current != nullptr ? *current : output;
}

void set_legacy_output(RunOutput* output)
{
    current = output;
}
