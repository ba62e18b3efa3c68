/*
 * Points PulseAudio clients at a socket path in folder_ and an empty configuration.
 */
#include "varn/testing/NoSoundServer.h"

namespace varn::testing {

NoSoundServer::NoSoundServer()
    : server_("PULSE_SERVER", "unix:" + (folder_.path() / "none").string()),
      config_("PULSE_CLIENTCONFIG", "/dev/null") {}

}  // namespace varn::testing
