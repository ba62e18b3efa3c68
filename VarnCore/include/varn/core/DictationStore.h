// The dictation log: a short rolling record of the latest dictations, one compact JSON object
// per line in data/dictations.jsonl under the data root. Appends go to the end; once the file
// holds more than 220 readable entries it is cut back to the last 200. The store importer
// reads the same line format.
//
// No operation throws: a failed write leaves the file as it was, and a missing file, one that
// is not valid UTF-8, and anything but a regular file of at most 64 MiB read as empty.
//
// Thread safety: an instance serialises append/all/last with its own mutex. There is no lock
// between instances or processes: one writer per file (shared() for the default file); readers
// elsewhere see the old or the new file, since a trim replaces it in one step.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varn/platform/Time.h"

namespace varn {

class DictationStore final {
public:
    // Entries a trim keeps, and the count above which an append trims.
    static constexpr std::size_t cap = 200;
    static constexpr std::size_t kTrimAbove = 220;

    // One dictation as logged. Optional fields are left out of the line when absent.
    struct Entry {
        Timestamp ts = 0;
        std::string raw;
        std::string text;
        std::optional<std::string> app;
        std::optional<std::string> mode;
        std::optional<std::string> stt;
        std::optional<std::string> recording;
        std::string status;

        bool operator==(const Entry&) const = default;

        // The entry as one compact JSON object (no line feed); no value when it cannot be
        // encoded (a non-finite ts).
        std::optional<std::string> encoded() const;
        // One line read back: keys in any order, unknown keys ignored, an absent or null
        // optional key reads as absent. No value for a line that does not decode.
        static std::optional<Entry> decode(std::string_view line);
    };

    // The open call of appends; a seam for tests (a file this process may write but not
    // read). Same contract as open(2).
    using OpenFunction = std::function<int(const char* path, int flags, mode_t mode)>;

    explicit DictationStore(std::filesystem::path url, OpenFunction open = {});
    DictationStore(const DictationStore&) = delete;
    DictationStore& operator=(const DictationStore&) = delete;

    // The instance over VarnHome::url()/data/dictations.jsonl, fixed when first used.
    static DictationStore& shared();

    const std::filesystem::path& url() const { return url_; }

    // Adds one line at the end (then trims when needed). An entry that cannot be encoded
    // writes nothing.
    void append(const Entry& entry);
    // Every readable entry, in file order.
    std::vector<Entry> all() const;
    // The last readable entry, or none.
    std::optional<Entry> last() const;

private:
    std::vector<Entry> readEntries() const;
    void trim() const;

    const std::filesystem::path url_;
    const OpenFunction open_;
    mutable std::mutex lock_;
};

}  // namespace varn
