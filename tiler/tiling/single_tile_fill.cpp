#include "tiling/single_tile_fill.h"
