#include "command_line.h"
#include "run_driver.h"
#include "io/run_folder.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    const CommandLine line = parse_command_line(argc, argv, ::isatty(STDERR_FILENO) != 0);
    if (!line.run) {
        std::cout << line.output;
        std::cerr << line.error;
        return line.status;
    }
    if (line.threads > 0)
        setenv("OMBRILA_PNG_THREADS", std::to_string(line.threads).c_str(), 1);
    start_interrupt_watch();
    return run_job(line.job);
}
