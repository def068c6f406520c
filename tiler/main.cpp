#include "command_line.h"
#include "run_driver.h"
#include "setup/run_folder.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    // The merged maps read back result images of up to 37500 x 37500 pixels,
    // above OpenCV's default decoding limit of 2^30 pixels. The library reads
    // the limit when it is loaded, so the process starts itself once more
    // with the limit raised; if that fails the run goes on with the default.
    if (std::getenv("OPENCV_IO_MAX_IMAGE_PIXELS") == nullptr) {
        setenv("OPENCV_IO_MAX_IMAGE_PIXELS", "2000000000", 1);
        execv("/proc/self/exe", argv);
    }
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
