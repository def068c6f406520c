#include "patches/compute_patch_sets.h"
