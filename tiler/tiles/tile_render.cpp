#include "tiles/tile_render.h"
