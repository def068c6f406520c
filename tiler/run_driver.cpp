#include "run_driver.h"
int run_job() { return 0; }
