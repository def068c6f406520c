#include "results/error_map.h"
