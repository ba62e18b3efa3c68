// libswscale's number for a colour matrix, shared by the reader's and the writer's conversions.
#pragma once

extern "C" {
#include <libswscale/swscale.h>
}

#include "varn/media/VideoFrame.h"

namespace varn {

inline int swsColorspace(VideoFrame::ColorMatrix matrix) {
    switch (matrix) {
        case VideoFrame::ColorMatrix::bt601:
            return SWS_CS_ITU601;
        case VideoFrame::ColorMatrix::bt709:
            return SWS_CS_ITU709;
        case VideoFrame::ColorMatrix::bt2020:
            return SWS_CS_BT2020;
        case VideoFrame::ColorMatrix::smpte240m:
            return SWS_CS_SMPTE240M;
    }
    return SWS_CS_ITU709;
}

}  // namespace varn
