#include "tiling/block_matching.h"
