/*
 * Turns down voice processing and starting through the returned status code; neither call throws.
 */
#include "NoDeviceInputEngine.h"

#include "varn/platform/AudioHost.h"

namespace varn {

std::int32_t NoDeviceInputEngine::setVoiceProcessingEnabled(bool) {
    return AudioHost::kUnsupportedOperation;
}

std::int32_t NoDeviceInputEngine::start() {
    return AudioHost::kUnsupportedOperation;
}

}  // namespace varn
