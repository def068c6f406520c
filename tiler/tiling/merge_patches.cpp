#include "tiling/merge_patches.h"
