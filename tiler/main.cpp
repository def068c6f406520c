#include "command_line.h"
#include "run_driver.h"
#include "io/platform.h"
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
    if (line.job.with_arguments)
        return run_job(line.job);
    // A run without arguments that found nothing to tile says, before its
    // closing pause, how to name a picture.
    JobSettings job = line.job;
    job.pause = false;
    const int status = run_job(job);
    std::cerr << first_run_hint(path_exists(job.config), status) << std::flush;
    if (line.job.pause)
        wait_for_key(*job.console);
    return status;
}
