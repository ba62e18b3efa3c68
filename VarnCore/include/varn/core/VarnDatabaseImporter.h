// Moves older local data into the standard store: dictations from a file of dictation-log
// lines, the terms and aliases of a glossary file, and the snippets of a snippets file. Any
// number of runs over the same input write each record once: what the store already holds is
// recognised and counted as skipped. Stateless; each call reads its input first and then
// writes in one store transaction (joining one the caller already holds), so an import lands
// completely or not at all. Runs on the calling thread; throws only the store's
// VarnDatabase::Failure, never for a missing or unreadable input file. Input files are read
// only when they are regular files (a FIFO or a device reads as a missing file); the glossary
// and snippets files at most 64 MiB, the dictations file in pieces, since an older log need
// not have been cut back, with any line past 64 MiB counted as unreadable.
#pragma once

#include <cstdint>
#include <filesystem>

#include "varn/core/VarnDatabase.h"
#include "varn/platform/Time.h"

namespace varn {

class VarnDatabaseImporter {
public:
    struct Result {
        std::int64_t imported = 0;  // records written to the store
        std::int64_t skipped = 0;   // records the store already holds
        std::int64_t unreadable =
            0;  // dictation lines, or a whole snippets file, that do not decode
        bool operator==(const Result&) const = default;
    };

    VarnDatabaseImporter() = delete;

    [[nodiscard]] static Result importDictations(const std::filesystem::path& file,
                                                 VarnDatabase& store);
    // Every glossary row written carries `now` as its time of change.
    [[nodiscard]] static Result importGlossary(const std::filesystem::path& file,
                                               VarnDatabase& store, Timestamp now);
    [[nodiscard]] static Result importSnippets(const std::filesystem::path& file,
                                               VarnDatabase& store);
};

}  // namespace varn
