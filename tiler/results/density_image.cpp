#include "results/density_image.h"
