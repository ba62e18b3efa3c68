#include "varn/core/VarnDatabase.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <unordered_map>

#include "VarnDatabaseSchema.h"
#include "varn/core/LocalGlossaryData.h"
#include "varn/platform/Files.h"
#include "varn/platform/Text.h"

namespace varn {

namespace {

thread_local bool tSyncEngineContext = false;

constexpr std::string_view kMeetingKind = "meeting";
constexpr std::string_view kNoLabel = "ohne Etikett";
constexpr std::string_view kForeignDatabase = "fremde Datenbank";

// The freedesktop attribute that asks backup tools to skip a file.
constexpr const char* kBackupAttribute = "user.xdg.robots.backup";

constexpr SQLText kApplicationID = "PRAGMA application_id";
constexpr SQLText kCountSchemaObjects = "SELECT count(*) FROM sqlite_master";
constexpr SQLText kBegin = "BEGIN IMMEDIATE";
constexpr SQLText kCommit = "COMMIT";
constexpr SQLText kRollback = "ROLLBACK";

constexpr SQLText kUpsertItem =
    "INSERT INTO items (id, kind, created, updated, profile, title, body, meta, version, "
    "base_version) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO UPDATE SET "
    "kind = excluded.kind, updated = excluded.updated, profile = excluded.profile, "
    "title = excluded.title, body = excluded.body, meta = excluded.meta, "
    "version = excluded.version, base_version = excluded.base_version";
// Only a conflict of `id` is ignored; a row that breaks a CHECK still fails.
constexpr SQLText kInsertItemIfMissing =
    "INSERT INTO items (id, kind, created, updated, profile, title, body, meta, version, "
    "base_version) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO NOTHING";
constexpr SQLText kSelectItem =
    "SELECT id, kind, created, updated, profile, title, body, meta, version, base_version "
    "FROM items WHERE id = ?";
constexpr SQLText kDeleteItem = "DELETE FROM items WHERE id = ?";
constexpr SQLText kItemsOfKind =
    "SELECT id, kind, created, updated, profile, title, body, meta, version, base_version "
    "FROM items WHERE kind = ? ORDER BY updated DESC LIMIT ?";
constexpr SQLText kItemsAll =
    "SELECT id, kind, created, updated, profile, title, body, meta, version, base_version "
    "FROM items ORDER BY updated DESC LIMIT ?";
constexpr SQLText kSearch =
    "SELECT i.id, i.kind, i.created, i.updated, i.profile, i.title, i.body, i.meta, i.version, "
    "i.base_version\n"
    "FROM items_fts f JOIN items i ON i.seq = f.rowid WHERE items_fts MATCH ? "
    "ORDER BY bm25(items_fts) LIMIT ?";

constexpr SQLText kDeleteSegments = "DELETE FROM item_segments WHERE item_id = ?";
constexpr SQLText kInsertSegment =
    "INSERT INTO item_segments (item_id, idx, t_start, t_end, speaker, text) "
    "VALUES (?, ?, ?, ?, ?, ?)";
constexpr SQLText kSelectSegments =
    "SELECT idx, t_start, t_end, speaker, text FROM item_segments WHERE item_id = ? ORDER BY idx";
constexpr SQLText kUpsertNote =
    "INSERT INTO item_notes (id, item_id, text, updated, version, base_version) "
    "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO UPDATE SET text = excluded.text, "
    "updated = excluded.updated, version = excluded.version, "
    "base_version = excluded.base_version";
constexpr SQLText kSelectNote = "SELECT item_id, text FROM item_notes WHERE id = ?";
constexpr SQLText kSelectMeetingNotes = "SELECT id, text FROM item_notes WHERE item_id = ?";
constexpr SQLText kDeleteNote = "DELETE FROM item_notes WHERE id = ?";
constexpr SQLText kDeleteMeeting = "DELETE FROM items WHERE id = ? AND kind = 'meeting'";
constexpr SQLText kOptimize = "INSERT INTO items_fts (items_fts) VALUES ('optimize');";
constexpr SQLText kCheckpoint = "PRAGMA wal_checkpoint(TRUNCATE);";

constexpr SQLText kUpsertTerm =
    "INSERT INTO glossary (id, kind, term, fixed, updated) VALUES (?, 'term', ?, NULL, ?) "
    "ON CONFLICT (id) DO UPDATE SET term = excluded.term, updated = excluded.updated";
constexpr SQLText kUpsertAlias =
    "INSERT INTO glossary (id, kind, term, fixed, updated) VALUES (?, 'alias', ?, ?, ?) "
    "ON CONFLICT (id) DO UPDATE SET fixed = excluded.fixed, updated = excluded.updated";
constexpr SQLText kSelectGlossary = "SELECT kind, term, fixed FROM glossary ORDER BY id";
constexpr SQLText kDeleteGlossary = "DELETE FROM glossary WHERE id = ?";
constexpr SQLText kUpsertSnippet =
    "INSERT INTO snippets (id, trigger, text, updated) VALUES (?, ?, ?, ?) ON CONFLICT (id) "
    "DO UPDATE SET trigger = excluded.trigger, text = excluded.text, updated = excluded.updated";
constexpr SQLText kSelectSnippets = "SELECT id, trigger, text, updated FROM snippets ORDER BY id";
constexpr SQLText kDeleteSnippet = "DELETE FROM snippets WHERE id = ?";
constexpr SQLText kPendingChanges =
    "SELECT seq, entity, entity_id, op FROM changes WHERE seq > ? ORDER BY seq LIMIT ?";
constexpr SQLText kAcknowledgeChanges = "DELETE FROM changes WHERE seq <= ?";
constexpr SQLText kApplyingOn = "UPDATE sync_state SET value = '1' WHERE key = 'applying'";
constexpr SQLText kApplyingOff = "UPDATE sync_state SET value = '0' WHERE key = 'applying'";

std::string codeName(VarnDatabase::Failure::Code code) {
    using Code = VarnDatabase::Failure::Code;
    switch (code) {
        case Code::open:
            return "open";
        case Code::sql:
            return "sql";
        case Code::wrongFileName:
            return "wrongFileName";
        case Code::wrongKind:
            return "wrongKind";
        case Code::protectedProfile:
            return "protectedProfile";
        case Code::protectedFromSync:
            return "protectedFromSync";
    }
    return "unknown";
}

std::string describe(VarnDatabase::Failure::Code code, const std::string& text) {
    if (code == VarnDatabase::Failure::Code::protectedFromSync) return codeName(code);
    return codeName(code) + "(" + text + ")";
}

bool optionalNFCEqual(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || text::nfcEqual(*a, *b);
}

void setMode(const std::filesystem::path& path, bool onlyWhenPresent) {
    if (::chmod(path.c_str(), files::kPrivateFileMode) == 0) return;
    if (onlyWhenPresent && errno == ENOENT) return;
    throwFileError(path, "chmod");
}

VarnDatabase::Values itemValues(const VarnDatabase::Item& item) {
    return {item.id,
            item.kind,
            item.created,
            item.updated,
            SQLiteStatement::text(item.profile),
            item.title,
            item.body,
            SQLiteStatement::text(item.meta),
            SQLiteStatement::text(item.version),
            SQLiteStatement::text(item.baseVersion)};
}

// The id of a meeting note row loses as many leading characters as the meeting id has, plus
// one for the "/".
std::string noteIDInMeeting(const std::string& storedID, const std::string& meetingID) {
    if (storedID.size() > meetingID.size() &&
        storedID.compare(0, meetingID.size(), meetingID) == 0 &&
        storedID[meetingID.size()] == '/') {
        return storedID.substr(meetingID.size() + 1);
    }
    const std::size_t drop = text::graphemeCount(meetingID) + 1;
    return text::graphemeSlice(storedID, drop, std::string::npos);
}

std::string noteRowID(const std::string& meetingID, const std::string& noteID) {
    return meetingID + "/" + noteID;
}

}  // namespace

// --- Failure ---

VarnDatabase::Failure::Failure(Code code, std::string text)
    : Error(describe(code, text)), code_(code), text_(std::move(text)) {}

VarnDatabase::Failure::Failure(Code code) : Failure(code, std::string()) {}

// --- Records ---

bool VarnDatabase::Item::operator==(const Item& other) const {
    return text::nfcEqual(id, other.id) && text::nfcEqual(kind, other.kind) &&
           created == other.created && updated == other.updated &&
           optionalNFCEqual(profile, other.profile) && text::nfcEqual(title, other.title) &&
           text::nfcEqual(body, other.body) && optionalNFCEqual(meta, other.meta) &&
           optionalNFCEqual(version, other.version) &&
           optionalNFCEqual(baseVersion, other.baseVersion);
}

bool VarnDatabase::Segment::operator==(const Segment& other) const {
    return index == other.index && start == other.start && end == other.end &&
           optionalNFCEqual(speaker, other.speaker) && text::nfcEqual(text, other.text);
}

bool VarnDatabase::MeetingRecord::Note::operator==(const Note& other) const {
    return text::nfcEqual(id, other.id) && text::nfcEqual(text, other.text);
}

VarnDatabase::MeetingRecord::MeetingRecord(std::string id_, std::string title_, double started_,
                                           std::string profile_, std::optional<std::string> meta_,
                                           std::vector<Segment> segments_, std::vector<Note> notes_)
    : id(std::move(id_)),
      title(std::move(title_)),
      started(started_),
      profile(std::move(profile_)),
      meta(std::move(meta_)),
      segments(std::move(segments_)),
      notes(std::move(notes_)) {
    std::stable_sort(segments.begin(), segments.end(),
                     [](const Segment& a, const Segment& b) { return a.index < b.index; });
    std::stable_sort(notes.begin(), notes.end(),
                     [](const Note& a, const Note& b) { return text::compareNFC(a.id, b.id) < 0; });
}

std::string VarnDatabase::MeetingRecord::body() const {
    std::string out;
    bool first = true;
    auto append = [&](const std::string& part) {
        if (!first) out += '\n';
        out += part;
        first = false;
    };
    for (const Note& note : notes)
        append(note.text);
    for (const Segment& segment : segments)
        append(segment.text);
    return out;
}

bool VarnDatabase::MeetingRecord::operator==(const MeetingRecord& other) const {
    return text::nfcEqual(id, other.id) && text::nfcEqual(title, other.title) &&
           started == other.started && text::nfcEqual(profile, other.profile) &&
           optionalNFCEqual(meta, other.meta) && segments == other.segments && notes == other.notes;
}

// --- Sync engine context ---

VarnDatabase::SyncEngineScope::SyncEngineScope() : previous_(tSyncEngineContext) {
    tSyncEngineContext = true;
}

VarnDatabase::SyncEngineScope::~SyncEngineScope() {
    tSyncEngineContext = previous_;
}

bool VarnDatabase::syncEngineContext() {
    return tSyncEngineContext;
}

// --- Opening ---

VarnDatabase::Kind VarnDatabase::route(std::optional<MeetingPrivacyProfile> profile) {
    if (!profile) return Kind::standard;
    switch (*profile) {
        case MeetingPrivacyProfile::plenth:
        case MeetingPrivacyProfile::kunde:
            return Kind::protected_;
        case MeetingPrivacyProfile::privat:
        case MeetingPrivacyProfile::mireth:
            return Kind::standard;
    }
    return Kind::standard;
}

std::unique_ptr<VarnDatabase> VarnDatabase::open(Kind kind, const std::filesystem::path& folder) {
    return std::make_unique<VarnDatabase>(kind, folder / fileName(kind));
}

VarnDatabase::VarnDatabase(Kind kind, std::filesystem::path url)
    : kind_(kind), url_(std::move(url)) {
    const std::string lastComponent = url_.filename().string();
    // The protected store never meets the sync engine, whatever name it is asked under; this
    // is decided before any file is touched.
    if (syncEngineContext() && (kind_ == Kind::protected_ || lastComponent == protectedFileName)) {
        throw Failure(Failure::Code::protectedFromSync);
    }
    if (lastComponent != fileName(kind_))
        throw Failure(Failure::Code::wrongFileName, lastComponent);

    if (url_.has_parent_path())
        files::createDirectories(url_.parent_path(), files::kPrivateFolderMode);

    try {
        connection_.emplace(SQLiteConnection::open(
            url_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX));
    } catch (const SQLiteConnection::Failure& failure) {
        throw Failure(Failure::Code::open, failure.message());
    }
    setFileMode();

    try {
        withLock([&] { translate([&] { connection_->exec(schema::kConnectionScript); }); });
        const std::int32_t id = scalarInt(kApplicationID);
        if (syncEngineContext() && id == protectedApplicationID) {
            throw Failure(Failure::Code::protectedFromSync);
        }
        const std::int32_t own =
            kind_ == Kind::standard ? standardApplicationID : protectedApplicationID;
        if (id == 0) {
            createSchemaIfEmpty();
        } else if (id != own) {
            char digits[9];
            std::snprintf(digits, sizeof digits, "%08x", static_cast<std::uint32_t>(id));
            throw Failure(Failure::Code::wrongKind, std::string("application_id ") + digits);
        }
    } catch (...) {
        connection_.reset();
        throw;
    }

    setFileMode();
    if (kind_ == Kind::protected_) protectFiles();
}

VarnDatabase::~VarnDatabase() = default;

void VarnDatabase::createSchemaIfEmpty() {
    if (scalarInt(kCountSchemaObjects) != 0) {
        throw Failure(Failure::Code::wrongKind, std::string(kForeignDatabase));
    }
    if (kind_ == Kind::standard) {
        exec(schema::kCreateStandard);
    } else {
        exec(schema::kCreateProtected);
    }
}

void VarnDatabase::setFileMode() const {
    setMode(url_, false);
}

void VarnDatabase::protectFiles() const {
    const std::string path = url_.string();
    setMode(url_, true);
    setMode(path + "-wal", true);
    setMode(path + "-shm", true);
    static constexpr char kNo[] = "false";
    // Best effort: a file system without user attributes simply keeps no mark.
    (void)::setxattr(url_.c_str(), kBackupAttribute, kNo, sizeof kNo - 1, 0);
}

void VarnDatabase::checkProfile(const std::optional<std::string>& profile) const {
    if (kind_ == Kind::protected_) {
        if (!profile || profile->empty()) {
            throw Failure(Failure::Code::protectedProfile, std::string(kNoLabel));
        }
        return;
    }
    if (!profile) return;
    const auto known = fromRawValue<MeetingPrivacyProfile>(*profile);
    if (known && VarnDatabase::route(*known) == Kind::protected_) {
        throw Failure(Failure::Code::protectedProfile, *profile);
    }
}

// --- Statement helpers ---

SQLiteStatement VarnDatabase::compile(SQLText sql, const Values& values) {
    return SQLiteStatement(*connection_, sql, values);
}

void VarnDatabase::exec(SQLText sql) {
    withLock([&] { translate([&] { connection_->exec(sql); }); });
}

SQLiteStatement VarnDatabase::prepare(SQLText sql, const Values& values) {
    return translate([&] { return compile(sql, values); });
}

std::int64_t VarnDatabase::run(SQLText sql, const Values& values) {
    return withLock([&] { return translate([&] { return compile(sql, values).run(); }); });
}

std::int32_t VarnDatabase::scalarInt(SQLText sql) {
    std::optional<std::int32_t> first;
    query(sql, {}, [&](const SQLiteStatement& row) {
        if (!first) first = row.int32(0);
    });
    return first.value_or(0);
}

void VarnDatabase::beginImmediate() {
    translate([&] { connection_->exec(kBegin); });
}

void VarnDatabase::commit() {
    translate([&] { connection_->exec(kCommit); });
}

void VarnDatabase::rollbackIfOpen() noexcept {
    if (!connection_ || !connection_->inTransaction()) return;
    try {
        connection_->exec(kRollback);
    } catch (...) {
        // The caller's error is the one that matters.
    }
}

// --- Items ---

VarnDatabase::Item VarnDatabase::readItem(const SQLiteStatement& row) {
    Item item;
    item.id = row.text(0);
    item.kind = row.text(1);
    item.created = row.real(2);
    item.updated = row.real(3);
    item.profile = row.optionalText(4);
    item.title = row.text(5);
    item.body = row.text(6);
    item.meta = row.optionalText(7);
    item.version = row.optionalText(8);
    item.baseVersion = row.optionalText(9);
    return item;
}

void VarnDatabase::upsert(const Item& item) {
    checkProfile(item.profile);
    run(kUpsertItem, itemValues(item));
}

bool VarnDatabase::insertIfMissing(const Item& item) {
    checkProfile(item.profile);
    return run(kInsertItemIfMissing, itemValues(item)) > 0;
}

std::optional<VarnDatabase::Item> VarnDatabase::item(const std::string& id) {
    std::optional<Item> found;
    query(kSelectItem, {id}, [&](const SQLiteStatement& row) {
        if (!found) found = readItem(row);
    });
    return found;
}

void VarnDatabase::deleteItem(const std::string& id) {
    run(kDeleteItem, {id});
}

std::vector<VarnDatabase::Item> VarnDatabase::items(const std::optional<std::string>& kind,
                                                    std::int64_t limit) {
    std::vector<Item> out;
    auto collect = [&](const SQLiteStatement& row) { out.push_back(readItem(row)); };
    if (kind) {
        query(kItemsOfKind, {*kind, limit}, collect);
    } else {
        query(kItemsAll, {limit}, collect);
    }
    return out;
}

std::string VarnDatabase::matchExpression(std::string_view query) {
    std::string expression;
    std::string term;
    auto flush = [&] {
        if (term.empty()) return;
        if (!expression.empty()) expression += ' ';
        // The term holds letters and numbers only, so it cannot close the quotes.
        expression += '"';
        expression += term;
        expression += "\"*";
        term.clear();
    };
    for (const std::string& character : text::graphemes(query)) {
        const std::u32string scalars = text::toScalars(character);
        const bool wordCharacter =
            !scalars.empty() && (text::isLetter(scalars[0]) || text::isNumber(scalars[0]));
        if (wordCharacter) {
            term += character;
        } else {
            flush();
        }
    }
    flush();
    return expression;
}

std::vector<VarnDatabase::Item> VarnDatabase::search(std::string_view query_, std::int64_t limit) {
    const std::string expression = matchExpression(query_);
    if (expression.empty()) return {};
    std::vector<Item> out;
    query(kSearch, {expression, limit},
          [&](const SQLiteStatement& row) { out.push_back(readItem(row)); });
    return out;
}

// --- Segments and notes ---

void VarnDatabase::setSegments(const std::vector<Segment>& segments_, const std::string& itemID) {
    transaction([&] {
        translate([&] {
            compile(kDeleteSegments, {itemID}).run();
            if (segments_.empty()) return;
            // One compiled insert, re-bound per segment.
            SQLiteStatement insert(*connection_, kInsertSegment);
            for (const Segment& segment : segments_) {
                insert.rebind({itemID, segment.index, segment.start, segment.end,
                               SQLiteStatement::text(segment.speaker), segment.text});
                insert.run();
            }
        });
    });
}

std::vector<VarnDatabase::Segment> VarnDatabase::segments(const std::string& itemID) {
    std::vector<Segment> out;
    query(kSelectSegments, {itemID}, [&](const SQLiteStatement& row) {
        Segment segment;
        segment.index = row.int64(0);
        segment.start = row.real(1);
        segment.end = row.real(2);
        segment.speaker = row.optionalText(3);
        segment.text = row.text(4);
        out.push_back(std::move(segment));
    });
    return out;
}

void VarnDatabase::upsertNote(const std::string& id, const std::string& itemID,
                              const std::string& text_, double updated,
                              const std::optional<std::string>& version,
                              const std::optional<std::string>& baseVersion) {
    run(kUpsertNote, {id, itemID, text_, updated, SQLiteStatement::text(version),
                      SQLiteStatement::text(baseVersion)});
}

std::optional<VarnDatabase::NoteRow> VarnDatabase::note(const std::string& id) {
    std::optional<NoteRow> found;
    query(kSelectNote, {id}, [&](const SQLiteStatement& row) {
        if (!found) found = NoteRow{row.text(0), row.text(1)};
    });
    return found;
}

// --- Meetings ---

VarnDatabase::MeetingRecord VarnDatabase::meetingRecord(const Item& meetingItem) {
    std::vector<MeetingRecord::Note> notes;
    query(kSelectMeetingNotes, {meetingItem.id}, [&](const SQLiteStatement& row) {
        notes.push_back({noteIDInMeeting(row.text(0), meetingItem.id), row.text(1)});
    });
    return MeetingRecord(meetingItem.id, meetingItem.title, meetingItem.created,
                         meetingItem.profile.value_or(std::string()), meetingItem.meta,
                         segments(meetingItem.id), std::move(notes));
}

bool VarnDatabase::meetingItemChanged(const MeetingRecord& stored,
                                      const MeetingRecord& given) const {
    return !text::nfcEqual(stored.title, given.title) || stored.started != given.started ||
           !text::nfcEqual(stored.profile, given.profile) ||
           !optionalNFCEqual(stored.meta, given.meta) ||
           !text::nfcEqual(stored.body(), given.body());
}

bool VarnDatabase::saveMeeting(const MeetingRecord& record, double updated) {
    checkProfile(record.profile);
    return transaction([&] {
        std::optional<MeetingRecord> stored;
        if (auto existing = item(record.id); existing && existing->kind == kMeetingKind) {
            stored = meetingRecord(*existing);
        }
        if (stored && *stored == record) return false;

        if (!stored || meetingItemChanged(*stored, record)) {
            Item row;
            row.id = record.id;
            row.kind = std::string(kMeetingKind);
            row.created = record.started;
            row.updated = updated;
            row.profile = record.profile;
            row.title = record.title;
            row.body = record.body();
            row.meta = record.meta;
            upsert(row);
        }
        if (!stored || stored->segments != record.segments) setSegments(record.segments, record.id);

        std::unordered_map<std::string, std::string> storedNotes;
        if (stored) {
            for (const auto& note_ : stored->notes)
                storedNotes[note_.id] = note_.text;
        }
        std::set<std::string> givenIDs;
        for (const auto& note_ : record.notes)
            givenIDs.insert(note_.id);
        if (stored) {
            for (const auto& note_ : stored->notes) {
                if (!givenIDs.count(note_.id)) run(kDeleteNote, {noteRowID(record.id, note_.id)});
            }
        }
        for (const auto& note_ : record.notes) {
            const auto found = storedNotes.find(note_.id);
            if (found != storedNotes.end() && text::nfcEqual(found->second, note_.text)) continue;
            upsertNote(noteRowID(record.id, note_.id), record.id, note_.text, updated);
        }
        return true;
    });
}

std::optional<VarnDatabase::MeetingRecord> VarnDatabase::meeting(const std::string& id) {
    return withLock([&]() -> std::optional<MeetingRecord> {
        const auto found = item(id);
        if (!found || found->kind != kMeetingKind) return std::nullopt;
        return meetingRecord(*found);
    });
}

std::vector<VarnDatabase::MeetingRecord> VarnDatabase::meetings() {
    return withLock([&] {
        std::vector<MeetingRecord> out;
        for (const Item& meetingItem : items(std::string(kMeetingKind), kAllRows)) {
            out.push_back(meetingRecord(meetingItem));
        }
        return out;
    });
}

bool VarnDatabase::deleteMeeting(const std::string& id) {
    return run(kDeleteMeeting, {id}) > 0;
}

void VarnDatabase::scrub() {
    exec(kOptimize);
    // The lock is let go between the two steps so other writers are not held up by both.
    exec(kCheckpoint);
}

// --- Glossary and snippets ---

std::string VarnDatabase::glossaryTermID(std::string_view term) {
    const std::u32string scalars = text::toScalars(text::lowercased(term));
    std::string id = "term:";
    std::u32string word;
    bool firstWord = true;
    auto flush = [&] {
        if (word.empty()) return;
        if (!firstWord) id += ' ';
        id += text::fromScalars(word);
        firstWord = false;
        word.clear();
    };
    for (char32_t c : scalars) {
        if (text::isWhiteSpace(c)) {
            flush();
        } else {
            word += c;
        }
    }
    flush();
    return id;
}

void VarnDatabase::upsertGlossaryTerm(const std::string& term, double updated) {
    run(kUpsertTerm, {glossaryTermID(term), term, updated});
}

void VarnDatabase::upsertGlossaryAlias(const std::string& heard, const std::string& fixed,
                                       double updated) {
    run(kUpsertAlias, {"alias:" + heard, heard, fixed, updated});
}

LocalGlossaryData VarnDatabase::glossary() {
    LocalGlossaryData data;
    query(kSelectGlossary, {}, [&](const SQLiteStatement& row) {
        const std::string kind_ = row.text(0);
        std::string term = row.text(1);
        if (kind_ == "term") {
            data.terms.push_back(std::move(term));
        } else if (auto fixed = row.optionalText(2)) {
            data.aliases[term] = std::move(*fixed);
        }
    });
    return data;
}

void VarnDatabase::deleteGlossary(const std::string& id) {
    run(kDeleteGlossary, {id});
}

void VarnDatabase::upsertSnippet(const std::string& id, const std::string& trigger,
                                 const std::string& text_, double updated) {
    run(kUpsertSnippet, {id, trigger, text_, updated});
}

std::vector<VarnDatabase::Snippet> VarnDatabase::snippets() {
    std::vector<Snippet> out;
    query(kSelectSnippets, {}, [&](const SQLiteStatement& row) {
        out.push_back({row.text(0), row.text(1), row.text(2), row.real(3)});
    });
    return out;
}

void VarnDatabase::deleteSnippet(const std::string& id) {
    run(kDeleteSnippet, {id});
}

// --- Outbox and sync state ---

std::vector<VarnDatabase::Change> VarnDatabase::pendingChanges(std::int64_t after,
                                                               std::int64_t limit) {
    if (kind_ == Kind::protected_) return {};
    std::vector<Change> out;
    query(kPendingChanges, {after, limit}, [&](const SQLiteStatement& row) {
        out.push_back({row.int64(0), row.text(1), row.text(2), row.text(3)});
    });
    return out;
}

void VarnDatabase::acknowledgeChanges(std::int64_t through) {
    if (kind_ == Kind::protected_) return;
    run(kAcknowledgeChanges, {through});
}

void VarnDatabase::setApplying(bool applying) {
    run(applying ? kApplyingOn : kApplyingOff);
}

VarnDatabase::ApplyingReset::~ApplyingReset() {
    if (done_) return;
    try {
        db_.setApplying(false);
    } catch (...) {
        // The body's error is reported; the rollback that follows restores the flag.
    }
}

void VarnDatabase::ApplyingReset::finish() {
    done_ = true;
    db_.setApplying(false);
}

}  // namespace varn
