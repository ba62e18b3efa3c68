// One look at the meeting folder through a descriptor opened for it: the stems of its meeting
// files, and the stat of a stem's file relative to the folder (one name to look up, no path to
// walk and no path to build per file). Used by MeetingIndex alone; one owner, one call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varn/platform/Files.h"

namespace varn {

class MeetingFolder {
public:
    // What a stat of one stem's file found.
    struct Seen {
        files::FileStamp stamp;  // links followed
        bool legacy = false;     // the stem's `.json` file stands in for a missing `.sealed` one
        // No link, and no other link the file could be written through: a watch on the folder
        // sees every change of it.
        bool trustworthy = false;
    };

    // A folder that cannot be opened lists nothing, and each of its stems is missing (ENOENT).
    explicit MeetingFolder(const std::filesystem::path& dir);

    // The stem of a meeting file's name: not hidden, extension exactly "sealed" or "json".
    static std::optional<std::string_view> stemOf(std::string_view name);

    // The stems of the folder's meeting files, sorted, each once; empty when the folder cannot
    // be listed.
    std::vector<std::string> stems() const;
    // Whether a listing would show a meeting file of the stem (a dangling link included).
    bool lists(const std::string& stem) const;
    // The stem's sealed file, or its legacy file when the sealed one is missing (only then:
    // another failure could hide a newer sealed file behind an old legacy one). No value, with
    // errno set, when neither can be examined.
    std::optional<Seen> examine(const std::string& stem) const;

private:
    std::optional<Seen> examineName(const std::string& name, bool legacy) const;

    files::UniqueFd fd_;
};

}  // namespace varn
