#include "varn/core/VarnHome.h"

#include "varn/platform/EnvironmentVariables.h"
#include "varn/platform/Files.h"

namespace varn {

std::filesystem::path VarnHome::url() {
    if (const auto value = environment::nonEmpty("ORVANTA_HOME")) {
        return std::filesystem::absolute(files::expandTilde(*value));
    }
    return files::homeDirectory() / "Library" / "Application Support" / "Orvanta";
}

}  // namespace varn
