#include "run_driver.h"

int main()
{
    return run_job();
}
