// Strips deflated by zlib's deflate at the setting's level and strategy.
#pragma once

#include "io/strip_deflater.h"

#include <memory>

std::unique_ptr<StripDeflater> make_zlib_deflater(const DeflateSetting& setting);
