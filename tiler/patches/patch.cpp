#include "patches/patch.h"
