#include "results/usage_statistics.h"
