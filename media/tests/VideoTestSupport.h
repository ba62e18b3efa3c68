// The video readers' tests: test clips written into the test's sandbox, and which frame of one a
// decoded image shows.
#pragma once

#include <gtest/gtest.h>
#include <filesystem>

#include "varn/media/Image.h"
#include "varn/testing/Sandbox.h"
#include "varn/testing/TestClip.h"

namespace varn::testing {

// The index of the test clip frame `image` shows, told by the colour at its centre.
inline int indexOf(const Image& image) {
    const auto p = image.pixel(image.width() / 2, image.height() / 2);
    return testClipIndex({p.r, p.g, p.b});
}

// A sandbox whose tests read test clips they write into it.
class VideoClipTest : public SandboxTest {
protected:
    std::filesystem::path clip(const TestClipRecipe& recipe, const char* name = "clip.mp4") {
        const auto file = root() / name;
        EXPECT_TRUE(writeTestClip(file, recipe));
        return file;
    }
};

}  // namespace varn::testing
