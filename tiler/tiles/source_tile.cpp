#include "tiles/source_tile.h"
