#include "tiles/boundary_edge.h"
