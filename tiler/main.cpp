#include "run_driver.h"
#include "setup/run_folder.h"

int main()
{
    start_interrupt_watch();
    return run_job();
}
