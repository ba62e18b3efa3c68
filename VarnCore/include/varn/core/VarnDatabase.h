// One SQLite store of kind standard (varn.db) or protected (varn-protected.db): the user's
// synchronisable records (items with their segments and notes; in varn.db also glossary,
// snippets, the change outbox and the sync state). Each object owns one connection to one file,
// opened at construction and closed when the object goes.
//
// Thread safety: any thread may call any operation. Every statement, and every transaction as
// a whole, runs under the object's recursive lock, so a thread inside transaction() may call
// the other operations, which then join the open transaction. Other connections to the file
// are coordinated by SQLite's WAL journal and a 5000 ms busy timeout.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "varn/core/MeetingPrivacyProfile.h"
#include "varn/core/SQLText.h"
#include "varn/core/SQLiteConnection.h"
#include "varn/core/SQLiteStatement.h"
#include "varn/platform/Enum.h"
#include "varn/platform/Error.h"

namespace varn {

struct LocalGlossaryData;

class VarnDatabase {
public:
    // `protected` is a keyword in C++; the raw value stays "protected".
    enum class Kind { standard, protected_ };

    static constexpr std::string_view standardFileName = "varn.db";
    static constexpr std::string_view protectedFileName = "varn-protected.db";

    static std::string_view fileName(Kind kind) {
        return kind == Kind::standard ? standardFileName : protectedFileName;
    }

    // plenth and kunde go to the protected store; privat, mireth and no profile to standard.
    static Kind route(std::optional<MeetingPrivacyProfile> profile);

    // The SQLite header field application_id of each kind: 'VARN' and 'VARP'.
    static constexpr std::int32_t standardApplicationID = 1447121486;
    static constexpr std::int32_t protectedApplicationID = 1447121488;
    static constexpr int kBusyTimeoutMilliseconds = 5000;
    static constexpr std::int64_t kAllRows = 2147483647;

    // The stores' error. Equal when code and text are equal.
    class Failure : public Error {
    public:
        enum class Code {
            open,
            sql,
            wrongFileName,
            wrongKind,
            protectedProfile,
            protectedFromSync
        };
        Failure(Code code, std::string text);
        explicit Failure(Code code);  // protectedFromSync carries no text
        Code code() const { return code_; }
        const std::string& text() const { return text_; }
        bool operator==(const Failure& other) const {
            return code_ == other.code_ && text_ == other.text_;
        }

    private:
        Code code_;
        std::string text_;
    };

    using Value = SQLiteStatement::Value;
    using Values = SQLiteStatement::Values;

    // One row of `items`.
    struct Item {
        std::string id;
        std::string kind;  // dictation, meeting, note, clip or document
        double created = 0;
        double updated = 0;
        std::optional<std::string> profile;
        std::string title;
        std::string body;
        std::optional<std::string> meta;
        std::optional<std::string> version;
        std::optional<std::string> baseVersion;
        bool operator==(const Item& other) const;
    };

    // One row of `item_segments`.
    struct Segment {
        std::int64_t index = 0;
        double start = 0;
        double end = 0;
        std::optional<std::string> speaker;
        std::string text;
        bool operator==(const Segment& other) const;
    };

    // A meeting as stored: one item of kind "meeting" with its segments and notes.
    struct MeetingRecord {
        struct Note {
            std::string id;
            std::string text;
            bool operator==(const Note& other) const;
        };

        MeetingRecord() = default;
        // Sorts segments by index and notes by id (both stably), so records built by a caller
        // and records read from the store line up element by element.
        MeetingRecord(std::string id, std::string title, double started, std::string profile,
                      std::optional<std::string> meta, std::vector<Segment> segments,
                      std::vector<Note> notes);

        std::string id;
        std::string title;
        double started = 0;  // stored as the item's `created`
        std::string profile;
        std::optional<std::string> meta;
        std::vector<Segment> segments;
        std::vector<Note> notes;

        // The item's body: note texts, then segment texts, joined with line feeds.
        std::string body() const;
        bool operator==(const MeetingRecord& other) const;
    };

    struct NoteRow {
        std::string itemID;
        std::string text;
        bool operator==(const NoteRow&) const = default;
    };

    struct Snippet {
        std::string id;
        std::string trigger;
        std::string text;
        double updated = 0;
        bool operator==(const Snippet&) const = default;
    };

    // One row of the change outbox.
    struct Change {
        std::int64_t seq = 0;
        std::string entity;  // item, note, glossary or snippet
        std::string entityID;
        std::string op;  // upsert or delete
        bool operator==(const Change&) const = default;
    };

    // Marks the current thread as the sync engine's for the guard's lifetime (nests; restores
    // the previous value). Under it the protected store refuses to open.
    class SyncEngineScope {
    public:
        SyncEngineScope();
        ~SyncEngineScope();
        SyncEngineScope(const SyncEngineScope&) = delete;
        SyncEngineScope& operator=(const SyncEngineScope&) = delete;

    private:
        bool previous_;
    };
    static bool syncEngineContext();

    // --- Opening ---
    // The store of a kind in a folder (created when absent).
    static std::unique_ptr<VarnDatabase> open(Kind kind, const std::filesystem::path& folder);
    // Opens or creates the file. Throws Failure, or FileError when the folder cannot be made.
    VarnDatabase(Kind kind, std::filesystem::path url);
    ~VarnDatabase();
    VarnDatabase(const VarnDatabase&) = delete;
    VarnDatabase& operator=(const VarnDatabase&) = delete;

    Kind kind() const { return kind_; }
    const std::filesystem::path& url() const { return url_; }

    // Throws protectedProfile when a row with this profile does not belong in this store.
    void checkProfile(const std::optional<std::string>& profile) const;

    // --- Statements (each under the lock; SQL only from constants, values bound) ---
    void exec(SQLText sql);
    // Compiles and binds without taking the lock: hold it (inside transaction() or
    // withLock()) while the statement lives.
    SQLiteStatement prepare(SQLText sql, const Values& values = {});
    // INSERT, UPDATE or DELETE: steps once, requires completion; returns the rows changed.
    std::int64_t run(SQLText sql, const Values& values = {});
    // Column 0 of the first row as a 32-bit integer, 0 without a row.
    std::int32_t scalarInt(SQLText sql);
    // Calls `onRow` for every row; a step that ends in an error throws.
    template <typename OnRow>
    void query(SQLText sql, const Values& values, OnRow&& onRow) {
        withLock([&] {
            translate([&] {
                SQLiteStatement statement = compile(sql, values);
                while (statement.step())
                    onRow(statement);
            });
        });
    }

    template <typename Body>
    decltype(auto) withLock(Body&& body) {
        std::lock_guard lock(mutex_);
        return std::forward<Body>(body)();
    }

    // Runs the body in one transaction: BEGIN IMMEDIATE at the outermost level, COMMIT when it
    // returns, ROLLBACK (once, by the outermost call) when it or the commit throws; the error is
    // rethrown at every level.
    template <typename Body>
    std::invoke_result_t<Body&> transaction(Body&& body) {
        std::lock_guard lock(mutex_);
        const bool outermost = depth_ == 0;
        if (outermost) beginImmediate();
        DepthGuard level(depth_);
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
                body();
                if (outermost) commit();
            } else {
                auto result = body();
                if (outermost) commit();
                return result;
            }
        } catch (...) {
            if (outermost) rollbackIfOpen();
            throw;
        }
    }

    // --- Items ---
    void upsert(const Item& item);
    [[nodiscard]] bool insertIfMissing(const Item& item);
    std::optional<Item> item(const std::string& id);
    void deleteItem(const std::string& id);
    // Newest `updated` first; without a kind every item.
    std::vector<Item> items(const std::optional<std::string>& kind, std::int64_t limit);
    // Prefix AND search over title and body, best match first; no terms gives no results.
    std::vector<Item> search(std::string_view query, std::int64_t limit);
    // The match expression for a query: each run of letters or numbers as a quoted prefix
    // phrase ("term"*), joined with blanks; empty when the query holds no such run.
    static std::string matchExpression(std::string_view query);

    // --- Segments and notes ---
    void setSegments(const std::vector<Segment>& segments, const std::string& itemID);
    std::vector<Segment> segments(const std::string& itemID);
    void upsertNote(const std::string& id, const std::string& itemID, const std::string& text,
                    double updated, const std::optional<std::string>& version = std::nullopt,
                    const std::optional<std::string>& baseVersion = std::nullopt);
    std::optional<NoteRow> note(const std::string& id);

    // --- Meetings ---
    // True when anything was written, false when the stored row already equals the record.
    [[nodiscard]] bool saveMeeting(const MeetingRecord& record, double updated);
    std::optional<MeetingRecord> meeting(const std::string& id);
    std::vector<MeetingRecord> meetings();
    [[nodiscard]] bool deleteMeeting(const std::string& id);
    // Merges the full-text index (dropping deleted rows' text) and empties the WAL.
    void scrub();

    // --- Glossary and snippets (standard store only; the protected store fails with sql) ---
    void upsertGlossaryTerm(const std::string& term, double updated);
    void upsertGlossaryAlias(const std::string& heard, const std::string& fixed, double updated);
    LocalGlossaryData glossary();
    void deleteGlossary(const std::string& id);
    // The row id of a term: "term:" + the term lower-cased with white space collapsed.
    static std::string glossaryTermID(std::string_view term);
    void upsertSnippet(const std::string& id, const std::string& trigger, const std::string& text,
                       double updated);
    std::vector<Snippet> snippets();
    void deleteSnippet(const std::string& id);

    // --- Change outbox and sync state (the protected store has none) ---
    std::vector<Change> pendingChanges(std::int64_t after, std::int64_t limit);
    void acknowledgeChanges(std::int64_t through);
    // Runs the body with the outbox triggers off, in one transaction. The flag is reset in the
    // same transaction; when the reset fails the transaction is rolled back and the call fails,
    // so the committed flag is never left set. A body's own error is rethrown unchanged. Called
    // inside an open transaction it joins it, and the outermost call decides as ever.
    template <typename Body>
    std::invoke_result_t<Body&> applyingRemote(Body&& body) {
        if (kind_ == Kind::protected_) throw Failure(Failure::Code::protectedFromSync);
        return transaction([&]() -> std::invoke_result_t<Body&> {
            setApplying(ApplyingFlag::on);
            ApplyingReset reset(*this);
            if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
                body();
                reset.finish();
            } else {
                auto result = body();
                reset.finish();
                return result;
            }
        });
    }

private:
    // The sync_state row "applying", which turns the outbox triggers off while set.
    enum class ApplyingFlag { off, on };

    struct DepthGuard {
        explicit DepthGuard(int& depth) : depth_(depth) { ++depth_; }
        ~DepthGuard() { --depth_; }
        DepthGuard(const DepthGuard&) = delete;
        DepthGuard& operator=(const DepthGuard&) = delete;
        int& depth_;
    };

    // Resets the "applying" flag: finish() when the body returned (a failure throws and so
    // rolls the transaction back), the destructor when it threw (a failure is ignored there:
    // the body's error wins and the rollback restores the flag anyway).
    class ApplyingReset {
    public:
        explicit ApplyingReset(VarnDatabase& db) : db_(db) {}
        ~ApplyingReset();
        void finish();
        ApplyingReset(const ApplyingReset&) = delete;
        ApplyingReset& operator=(const ApplyingReset&) = delete;

    private:
        VarnDatabase& db_;
        bool done_ = false;
    };

    // Runs `body`, turning SQLite's failures into Failure(sql).
    template <typename Body>
    static decltype(auto) translate(Body&& body) {
        try {
            return std::forward<Body>(body)();
        } catch (const SQLiteConnection::Failure& failure) {
            throw Failure(Failure::Code::sql, failure.message());
        }
    }

    SQLiteStatement compile(SQLText sql, const Values& values);
    void beginImmediate();
    void commit();
    void rollbackIfOpen() noexcept;
    void setApplying(ApplyingFlag flag);
    void createSchemaIfEmpty();
    void protectFiles() const;
    void setFileMode() const;
    static Item readItem(const SQLiteStatement& row);
    MeetingRecord meetingRecord(const Item& item);
    bool meetingItemChanged(const MeetingRecord& stored, const MeetingRecord& given) const;
    void writeItem(SQLText sql, const Item& item);

    Kind kind_;
    std::filesystem::path url_;
    std::optional<SQLiteConnection> connection_;
    std::recursive_mutex mutex_;
    int depth_ = 0;
};

template <>
struct EnumTraits<VarnDatabase::Kind> {
    static constexpr std::string_view name = "Kind";
    static constexpr std::array cases{
        EnumCase{VarnDatabase::Kind::standard, "standard"},
        EnumCase{VarnDatabase::Kind::protected_, "protected"},
    };
};

}  // namespace varn
