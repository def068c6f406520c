#include "run_driver.h"

#include <cstdlib>

int main()
{
    // The merged maps read back result images of up to 37500 x 37500 pixels,
    // above OpenCV's default decoding limit of 2^30 pixels.
    setenv("OPENCV_IO_MAX_IMAGE_PIXELS", "2000000000", 0);
    return run_job();
}
