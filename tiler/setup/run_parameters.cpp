#include "setup/run_parameters.h"
