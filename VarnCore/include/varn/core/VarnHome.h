// The data root under which the system finds its files. Stateless; recomputed on every call.
#pragma once

#include <filesystem>
#include <optional>

namespace varn {

struct VarnHome {
    // Why a data root cannot be read as one.
    enum class Problem {
        missing,     // nothing at the path (or a part of the path is no folder)
        notAFolder,  // a file or other non-folder stands there
        unreadable,  // a folder this process may not list or enter, or the path cannot be
                     // resolved (a loop of links, say)
    };

    // $ORVANTA_HOME when set and not empty (a leading tilde expanded, a relative path resolved
    // against the working directory), else "Library/Application Support/Orvanta" in the home.
    static std::filesystem::path url();

    // No value when `root` is a folder this process can list and enter (a link to one counts);
    // else why not. Creates and changes nothing.
    static std::optional<Problem> problem(const std::filesystem::path& root);
};

}  // namespace varn
