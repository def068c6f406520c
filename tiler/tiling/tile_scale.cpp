#include "tiling/tile_scale.h"
