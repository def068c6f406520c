#include "patches/patch_data_file.h"
