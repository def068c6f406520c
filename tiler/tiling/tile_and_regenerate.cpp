#include "tiling/tile_and_regenerate.h"
