#include "results/render_result.h"
