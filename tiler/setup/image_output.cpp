#include "setup/image_output.h"
