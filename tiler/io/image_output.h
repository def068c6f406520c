// The writers of result images, in one include: whole PNGs, banded PNGs,
// background images and the size of the pool they run on.
#pragma once

#include "io/background_images.h"
#include "io/png_band_writer.h"
#include "io/png_encoder.h"
#include "io/thread_pool.h"
