// The data root under which the system finds its files. Stateless; recomputed on every call.
#pragma once

#include <filesystem>

namespace varn {

struct VarnHome {
    // $ORVANTA_HOME when set and not empty (a leading tilde expanded, a relative path resolved
    // against the working directory), else "Library/Application Support/Orvanta" in the home.
    static std::filesystem::path url();
};

}  // namespace varn
