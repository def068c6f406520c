#include "patches/density_presets.h"
