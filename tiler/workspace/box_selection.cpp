#include "workspace/box_selection.h"
