// Scales an image to another size with an area-averaging filter (libswscale), for still frames
// made smaller than their source. Works on the premultiplied channels alike. Stateless; any
// thread.
#pragma once

#include <optional>

#include "varn/media/Image.h"

namespace varn::ImageScaler {

// The image at width × height. No value for an empty image, a size an Image cannot have, or
// when the scaler fails. Never throws.
std::optional<Image> scaled(const Image& image, int width, int height);

}  // namespace varn::ImageScaler
