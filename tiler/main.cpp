#include "run_driver.h"
#include "setup/run_folder.h"

#include <cstdlib>
#include <unistd.h>

int main(int, char** argv)
{
    // The merged maps read back result images of up to 37500 x 37500 pixels,
    // above OpenCV's default decoding limit of 2^30 pixels. The library reads
    // the limit when it is loaded, so the process starts itself once more
    // with the limit raised; if that fails the run goes on with the default.
    if (std::getenv("OPENCV_IO_MAX_IMAGE_PIXELS") == nullptr) {
        setenv("OPENCV_IO_MAX_IMAGE_PIXELS", "2000000000", 1);
        execv("/proc/self/exe", argv);
    }
    start_interrupt_watch();
    return run_job();
}
