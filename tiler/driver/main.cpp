#include "command_line.h"
#include "run_driver.h"
#include "io/platform.h"
#include "io/run_folder.h"
#include "io/thread_pool.h"

#include <unistd.h>

#include <exception>
#include <iostream>
#include <new>

int main(int argc, char** argv)
{
    // Each picture's run ends through its own failure path whatever it
    // throws; this is for what the job does around them (the command line,
    // the threads, the summary), which must end with a status too.
    try {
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
        JobSettings job = line.job;
        // A run without arguments that found nothing to tile says, before
        // its closing pause, how to name a picture.
        if (!job.with_arguments)
            job.before_pause = [&job](int status) {
                std::cerr << first_run_hint(path_exists(job.config), status) << std::flush;
            };
        return run_job(job);
    } catch (const std::bad_alloc&) {
        std::cout << std::flush;
        std::cerr << "Ombrila: out of memory; free memory or tile a smaller picture (--cells)"
                  << std::endl;
        return exit_out_of_memory;
    } catch (const std::exception& error) {
        std::cout << std::flush;
        std::cerr << "Ombrila: internal error: " << error.what()
                  << "; please report it with the command line" << std::endl;
        return exit_internal_error;
    } catch (...) {
        std::cout << std::flush;
        std::cerr << "Ombrila: internal error: an exception of unknown type; please report it "
                     "with the command line"
                  << std::endl;
        return exit_internal_error;
    }
}
