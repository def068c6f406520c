#include "tiles/svg_output.h"
