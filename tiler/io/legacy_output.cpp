#include "io/legacy_output.h"

RunOutput& legacy_output()
{
    static RunOutput output;
    return output;
}
