#include "setup/platform.h"
