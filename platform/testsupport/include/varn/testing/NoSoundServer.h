// Test support: no sound server for its lifetime — PULSE_SERVER names a socket that does not
// exist (in a temporary folder of its own) and no client configuration is read, so the audio
// layers answer as on a machine without one, whatever runs on the machine the tests run on.
#pragma once

#include <optional>

#include "varn/testing/Sandbox.h"

namespace varn::testing {

class NoSoundServer {
public:
    NoSoundServer();

private:
    TempDir folder_;
    ScopedEnv server_;
    ScopedEnv config_;
};

}  // namespace varn::testing
