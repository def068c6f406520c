// Strips deflated by ISA-L's deflate at the setting's level (0-3).
#pragma once

#include "io/strip_deflater.h"

#include <memory>

std::unique_ptr<StripDeflater> make_isal_deflater(const DeflateSetting& setting);
