#include "tiles/tile_rotation.h"
