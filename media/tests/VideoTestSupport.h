// Reads back which frame of a test clip a decoded image shows.
#pragma once

#include "varn/media/Image.h"
#include "varn/testing/TestClip.h"

namespace varn::testing {

// The index of the test clip frame `image` shows, told by the colour at its centre.
inline int indexOf(const Image& image) {
    const auto p = image.pixel(image.width() / 2, image.height() / 2);
    return testClipIndex({p.r, p.g, p.b});
}

}  // namespace varn::testing
