#include "tiles/tile_facts.h"
