#pragma once

#include "util/image.h"

namespace corvyn::mods {

// The customisation makers' picture; it lives in util/ so the platform's renderer can draw into it.
using RgbaImage = util::RgbaImage;

}  // namespace corvyn::mods
