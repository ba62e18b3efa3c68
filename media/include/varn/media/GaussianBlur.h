// A Gaussian blur of an image in place, for soft shadows: three box blurs per axis whose sizes
// give the requested standard deviation (within a few percent of a true Gaussian, at a cost
// independent of the radius). Works on the premultiplied channels alike; pixels outside the
// image count as transparent black, so a shadow needs a margin of about 3 sigma around its
// shape. Stateless; any thread, one image per call.
#pragma once

#include "varn/media/Image.h"

namespace varn::GaussianBlur {

// Blurs `image` with standard deviation `sigma` pixels. A sigma that is not a positive number
// (or an empty image) leaves it unchanged. Never fails.
void apply(Image& image, double sigma);

}  // namespace varn::GaussianBlur
