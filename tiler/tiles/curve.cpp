#include "tiles/curve.h"
