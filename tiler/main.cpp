#include "command_line.h"
#include "run_driver.h"
#include "io/run_folder.h"
#include "io/thread_pool.h"

#include <unistd.h>

#include <iostream>

int main(int argc, char** argv)
{
    const CommandLine line = parse_command_line(argc, argv, ::isatty(STDERR_FILENO) != 0);
    if (!line.run) {
        std::cout << line.output;
        std::cerr << line.error;
        return line.status;
    }
    // After the watch: the pool's threads start later, from threads that
    // have the signals blocked.
    start_interrupt_watch();
    set_output_threads(line.threads);
    return run_job(line.job);
}
