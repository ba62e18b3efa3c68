// The glossary file `data/glossary.json` under the data root (or a file given at
// construction), shared by the desktop app, the dictation pipeline, the agent server and the
// store importer. Reads go through a cache keyed by the file's stat stamp; every change runs
// as one read-change-write under the cross-process lock `glossary.lock` and replaces the file
// by an atomic rename, keeping keys it does not know. Also holds the rules for valid terms and
// heard forms, learning aliases from corrections, and moving whole glossaries in and out.
//
// The file is read and written through the Env's file system, the seam for write faults in
// tests; the Env must outlive the store.
//
// Thread-safe: one object may be shared between threads; the cache lock is held only around
// the cache lookup, store and reset. The file lock is not re-entrant, so a transform passed to
// replace() or replaceForSync() must not call a changing operation of any store on the same file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varn/core/CorrectionMapping.h"
#include "varn/core/LocalGlossaryData.h"
#include "varn/platform/Bytes.h"
#include "varn/platform/Env.h"
#include "varn/platform/Error.h"
#include "varn/platform/Files.h"
#include "varn/platform/Json.h"
#include "varn/platform/Time.h"

namespace varn {

class LocalGlossaryStore {
public:
    static constexpr std::size_t maxTermLength = 64;  // characters (grapheme clusters)
    static constexpr std::size_t maxTerms = 500;
    // Similarity a weak one-word correction must reach to be learned.
    static constexpr double kWeakPairThreshold = 0.6;
    // Sightings after which a weak pair becomes an alias.
    static constexpr std::int64_t kWeakPairSightings = 2;

    // What one learning step did for one pair, as stored.
    struct Learned {
        std::string heard;       // heard form (normalised by heardKey)
        std::string canonical;   // fixed form (trimmed)
        bool aliasSet = false;   // this step set the alias heard -> canonical
        bool addedTerm = false;  // this step appended canonical to the terms
        bool operator==(const Learned& other) const;
    };

    // A correction: what the recogniser heard and what the user wrote.
    struct Pair {
        std::string heard;
        std::string fixed;
    };

    struct MergeResult {
        int terms = 0;           // terms appended
        int aliases = 0;         // aliases set (new keys and changed values)
        int skippedAliases = 0;  // carried for the caller; merge() leaves it 0
        bool isEmpty() const { return terms == 0 && aliases == 0; }
        bool operator==(const MergeResult&) const = default;
    };

    class SyncFailure : public Error {
    public:
        enum class Code {
            readFailed,   // the glossary file holds JSON that is not an object
            writeFailed,  // writing the changed glossary failed
        };
        explicit SyncFailure(Code code);
        Code code() const { return code_; }
        bool operator==(const SyncFailure& other) const { return code_ == other.code_; }

    private:
        Code code_;
    };

    using Transform = std::function<LocalGlossaryData(const LocalGlossaryData&)>;

    // No value: the default file under the data root, resolved on every access.
    explicit LocalGlossaryStore(std::optional<std::filesystem::path> url = std::nullopt,
                                Env& env = Env::system());
    LocalGlossaryStore(const LocalGlossaryStore&) = delete;
    LocalGlossaryStore& operator=(const LocalGlossaryStore&) = delete;

    // The store over the default file, created on first use.
    static LocalGlossaryStore& shared();

    // The given file, else `VarnHome::url()/data/glossary.json`.
    std::filesystem::path url() const;

    // Valid terms and aliases of the file; a missing, unreadable or malformed file is empty.
    // Never fails; a cache hit costs one stat.
    LocalGlossaryData load() const;

    // Not empty, at most 64 characters, no blanks at either end, no line break.
    static bool validTerm(std::string_view term);
    // Lower-cased, split at white space, pieces joined with one blank.
    static std::string heardKey(std::string_view heard);

    // Editing operations: true exactly when the file was rewritten with the change.
    [[nodiscard]] bool addTerm(std::string_view term);
    [[nodiscard]] bool removeTerm(std::string_view term);
    [[nodiscard]] bool setAlias(std::string_view heard, std::string_view fixed);
    [[nodiscard]] bool removeAlias(std::string_view heard);

    // --- Learning from corrections ---
    // How sure a correction pair is: strong pairs become aliases at once, weak ones on their
    // second sighting.
    enum class Strength { weak, strong };
    // No value: the pair is not to be learned.
    static std::optional<Strength> learnStrength(std::string_view heard, std::string_view fixed);
    static std::string phonetic(std::string_view text);
    static bool soundsAlike(std::string_view a, std::string_view b, double threshold);

    // Judges each pair and applies the learnable ones; one record per applied pair, in order.
    // Empty when nothing was learned or the file could not be written.
    [[nodiscard]] std::vector<Learned> learn(const std::vector<Pair>& pairs);
    [[nodiscard]] std::size_t learnPairs(const std::vector<Pair>& pairs);
    // Applies pairs whose strength the caller has judged; empty when none survives
    // normalisation or the file could not be written.
    [[nodiscard]] std::vector<Learned> applyLearned(const std::vector<CorrectionMapping>& mappings);

    // --- The user's corrections of dictated texts ---
    // Where every correction is logged: `corrections.jsonl` in the glossary file's folder.
    std::filesystem::path correctionsURL() const;
    // Applies the pairs the correction raw → corrected teaches (found by the dictation side,
    // CorrectionLearning::learnable), appends one line to the corrections log and returns what
    // the glossary did. Reports no failure: an update that fails learns nothing, a log that
    // cannot be written is skipped. The Env's wall clock gives "ts".
    [[nodiscard]] std::vector<Learned> learnCorrection(std::string_view raw,
                                                       std::string_view polished,
                                                       std::string_view corrected,
                                                       const std::vector<CorrectionMapping>& pairs,
                                                       std::string_view mode,
                                                       std::optional<std::string_view> app);
    // Appends the record as one compact line (sorted keys, plain slashes) to the corrections
    // log, creating its folder, and the file with mode 0600. Appends with one write in append
    // mode, so concurrent writers never overwrite each other's lines. Silent on every failure.
    void appendCorrection(const Json& record) const;
    // Reverses learning steps: removes aliases that still lead to the learned form, the pairs'
    // sighting counts and the terms the steps added.
    void unlearn(const std::vector<Learned>& records);

    // --- Moving whole glossaries ---
    // The export document ("aliases" and "terms", pretty-printed, sorted keys); no value when
    // the data cannot be serialised (a text that is not valid UTF-8).
    static std::optional<Bytes> exportData(const LocalGlossaryData& data);
    // An export document (or any object with "terms" or "aliases") read by the file's rules.
    static std::optional<LocalGlossaryData> parse(std::string_view document);
    static std::optional<LocalGlossaryData> parse(const Bytes& document);

    // Adds the terms and aliases that are missing or different; every failure is all zeros.
    [[nodiscard]] MergeResult merge(const LocalGlossaryData& incoming);
    // Replaces terms and aliases (at most 500 terms); false when nothing changed or on failure.
    // An exception thrown by the transform passes through.
    [[nodiscard]] bool replace(const Transform& transform);
    [[nodiscard]] bool replace(const LocalGlossaryData& data);

    // For synchronisation: a missing file is empty; a read error or invalid JSON is thrown as
    // it is (FileError, JsonError), JSON that is not an object throws SyncFailure::readFailed,
    // the lock's FileError passes through.
    LocalGlossaryData loadForSync() const;
    // As replace() without the term limit; true when the file was rewritten, false when
    // nothing changed. Throws as loadForSync(), and SyncFailure::writeFailed when the write
    // fails (the file then keeps its content).
    [[nodiscard]] bool replaceForSync(const Transform& transform);

private:
    struct CacheEntry {
        std::filesystem::path path;
        std::optional<files::FileStamp> stamp;  // no value: the file did not exist
        LocalGlossaryData data;
    };

    enum class Reading { lenient, strict };

    // Runs `change` on the file's JSON object under the file lock and writes the object when
    // it returns true. False when the lock cannot be taken, the file exists but does not hold
    // a readable JSON object, the change declines or the write fails.
    bool lockedChange(const std::function<bool(Json&)>& change);
    // The file's object under the held lock; no value (lenient) for a file that exists but
    // cannot be read or parsed or is not an object. Strict reading throws instead.
    std::optional<Json> readObject(const std::filesystem::path& path, Reading reading) const;
    bool writeObject(const std::filesystem::path& path, const Json& object);
    bool replaceCycle(const Transform& transform, Reading reading);
    void resetCache() const;

    std::optional<std::filesystem::path> fixedURL_;
    Env& env_;
    mutable std::mutex cacheMutex_;
    mutable std::optional<CacheEntry> cache_;
};

}  // namespace varn
