#include "varn/core/VarnHome.h"

#include <cstdlib>

#include "varn/platform/Files.h"

namespace varn {

std::filesystem::path VarnHome::url() {
    if (const char* value = std::getenv("ORVANTA_HOME"); value != nullptr && *value != '\0') {
        return std::filesystem::absolute(files::expandTilde(value));
    }
    return files::homeDirectory() / "Library" / "Application Support" / "Orvanta";
}

}  // namespace varn
