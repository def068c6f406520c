#include "workspace/tiling_workspace.h"
