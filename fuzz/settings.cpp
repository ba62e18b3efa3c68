// One input = the bytes of a settings file, read by both readers of such files: the agent
// access switches (`mcp-access.json`) and the user defaults file. Both fail closed and never
// throw: a file that does not decode reads as the default or as empty.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "varn/core/MCPAccessSettings.h"
#include "varn/platform/UserDefaults.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varn;
    const auto bytes = fuzzing::text(data, size);
    (void)MCPAccessSettings::load(fuzzing::ScratchFolder::write("mcp-access.json", bytes));
    const JSONFileUserDefaults defaults(fuzzing::ScratchFolder::write("defaults.json", bytes));
    (void)defaults.value("dictations");
    (void)defaults.boolean("dictations");
    return 0;
}
