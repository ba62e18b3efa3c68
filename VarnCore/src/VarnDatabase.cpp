/*
 * Keeps items, segments, notes, glossary, snippets and an outbox of changes in SQLite, in either a
 * standard or a protected file. The constructor decides by kind, file name, sync context and the
 * application id inside the file whether it may be opened, and only then alters it. Writes go
 * through run or exec, which take the lock and translate errors; compile, prepare, beginImmediate
 * and commit take no lock themselves. Writes that belong together are grouped with transaction.
 * The position of each value in a list must match its SQL text, and the same holds for the columns
 * read back.
 */
#include "varn/core/VarnDatabase.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "VarnDatabaseSQL.h"
#include "VarnDatabaseSchema.h"
#include "varn/core/LocalGlossaryData.h"
#include "varn/platform/Files.h"
#include "varn/platform/Text.h"

namespace varn {

namespace {

// The mark is per thread: work handed from inside a SyncEngineScope to another thread does not
// carry it.
thread_local bool tSyncEngineContext = false;

constexpr std::string_view kNoLabel = "ohne Etikett";
constexpr std::string_view kForeignDatabase = "fremde Datenbank";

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

std::string describeDatabaseFailure(VarnDatabase::Failure::Code code, const std::string& text) {
    if (code == VarnDatabase::Failure::Code::protectedFromSync) return codeName(code);
    return codeName(code) + "(" + text + ")";
}

// Whether a file that does not exist is an error when its mode is set.
enum class IfMissing { fail, skip };

void setMode(const std::filesystem::path& path, IfMissing ifMissing) {
    if (files::restrictToOwner(path)) return;
    // errno still belongs to the failed call above, so nothing that could change it may be put
    // between the two.
    if (ifMissing == IfMissing::skip && errno == ENOENT) return;
    throwFileError(path, "chmod");
}

// Both the upsert and the insert-if-missing statement bind this list, so a column added or moved
// here has to change in both SQL texts and in readItem.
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

}  // namespace

// --- Failure ---

VarnDatabase::Failure::Failure(Code code, std::string text)
    : Error(describeDatabaseFailure(code, text)), code_(code), text_(std::move(text)) {}

VarnDatabase::Failure::Failure(Code code) : Failure(code, std::string()) {}

// --- Sync engine context ---

VarnDatabase::SyncEngineScope::SyncEngineScope() : previous_(tSyncEngineContext) {
    tSyncEngineContext = true;
}

VarnDatabase::SyncEngineScope::~SyncEngineScope() {
    // Restores the earlier value instead of false, so leaving an inner scope does not end the
    // outer one.
    tSyncEngineContext = previous_;
}

bool VarnDatabase::syncEngineContext() {
    return tSyncEngineContext;
}

// --- Opening ---

VarnDatabase::Kind VarnDatabase::route(std::optional<MeetingPrivacyProfile> profile) {
    // A meeting without a profile goes to the standard store; only plenth and kunde lead to the
    // protected one.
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
    // The name has to fit the kind exactly, so a file named for one kind cannot be opened as the
    // other.
    if (lastComponent != fileName(kind_))
        throw Failure(Failure::Code::wrongFileName, lastComponent);

    if (url_.has_parent_path())
        files::createDirectories(url_.parent_path(), files::kPrivateFolderMode);

    try {
        // SQLite creates the file if it is missing. Such a file has application id 0 and no schema
        // objects, which is how the checks below recognise a new store.
        connection_.emplace(SQLiteConnection::open(
            url_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX));
    } catch (const SQLiteConnection::Failure& failure) {
        throw Failure(Failure::Code::open, failure.message());
    }
    try {
        // The kind is checked before anything is changed: a file that is refused keeps its
        // mode and its journal mode. Waiting for another writer changes no file.
        exec(sql::kBusyTimeout);
        const std::int32_t id = scalarInt(sql::kApplicationID);
        // Catches a protected store lying under the standard name, which the check of kind and
        // name above cannot see.
        if (syncEngineContext() && id == protectedApplicationID) {
            throw Failure(Failure::Code::protectedFromSync);
        }
        const std::int32_t own =
            kind_ == Kind::standard ? standardApplicationID : protectedApplicationID;
        // Id 0 alone does not prove a new file, because SQLite databases that never set an id also
        // have 0. Objects in the schema show that it already belongs to something else.
        if (id == 0 && scalarInt(sql::kCountSchemaObjects) != 0) {
            throw Failure(Failure::Code::wrongKind, std::string(kForeignDatabase));
        }
        if (id != 0 && id != own) {
            // Eight hex digits and the closing null. An id of 255 is reported as "000000ff"; the
            // cast lets a negative id print as its 32 bits.
            char digits[9];
            std::snprintf(digits, sizeof digits, "%08x", static_cast<std::uint32_t>(id));
            throw Failure(Failure::Code::wrongKind, std::string("application_id ") + digits);
        }
        // SQLite gives its -wal and -shm files the mode of the main file, so the mode is narrowed
        // before the script below can cause them to be created.
        setFileMode();
        withLock([&] { translate([&] { connection_->exec(schema::kConnectionScript); }); });
        // A file that already carries its own id is used as it is; the schema is created only for
        // one that has none yet.
        if (id == 0) createSchemaIfEmpty();
    } catch (...) {
        connection_.reset();
        throw;
    }

    setFileMode();
    if (kind_ == Kind::protected_) protectFiles();
}

VarnDatabase::~VarnDatabase() = default;

void VarnDatabase::createSchemaIfEmpty() {
    if (scalarInt(sql::kCountSchemaObjects) != 0) {
        throw Failure(Failure::Code::wrongKind, std::string(kForeignDatabase));
    }
    if (kind_ == Kind::standard) {
        exec(schema::kCreateStandard);
    } else {
        exec(schema::kCreateProtected);
    }
}

void VarnDatabase::setFileMode() const {
    setMode(url_, IfMissing::fail);
}

void VarnDatabase::protectFiles() const {
    const std::string path = url_.string();
    // The side files come and go with SQLite's use of the database, so a missing one is skipped
    // and not treated as a failure.
    setMode(url_, IfMissing::skip);
    setMode(path + "-wal", IfMissing::skip);
    setMode(path + "-shm", IfMissing::skip);
    // Best effort: a file system without user attributes simply keeps no mark.
    (void)files::excludeFromBackup(url_);
}

// Keeps each label in its proper store. The protected store wants a label that is present and not
// empty, but does not ask which one. The standard store takes a missing or unknown label and
// refuses just those that route sends to the protected store, such as kunde.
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
    // Neither locks nor translates errors. Callers wrap it themselves, which lets setSegments run
    // several statements under one transaction and one translation.
    return SQLiteStatement(*connection_, sql, values);
}

void VarnDatabase::exec(SQLText sql) {
    withLock([&] { translate([&] { connection_->exec(sql); }); });
}

SQLiteStatement VarnDatabase::prepare(SQLText sql, const Values& values) {
    // Only compiling is covered here: the statement is handed out without the lock, so the caller
    // must hold it while stepping through the rows.
    return translate([&] { return compile(sql, values); });
}

std::int64_t VarnDatabase::run(SQLText sql, const Values& values) {
    // The lock is the outer layer, so it is still held while a failure is being translated.
    return withLock([&] { return translate([&] { return compile(sql, values).run(); }); });
}

std::int32_t VarnDatabase::scalarInt(SQLText sql) {
    std::optional<std::int32_t> first;
    query(sql, {}, [&](const SQLiteStatement& row) {
        if (!first) first = row.int32(0);
    });
    // A statement without rows reads as 0, the same as a stored 0. With several rows the first one
    // counts.
    return first.value_or(0);
}

// Takes no lock, and neither does commit. The caller has to hold it from here until the commit or
// rollback, or statements of other threads could slip into the transaction.
void VarnDatabase::beginImmediate() {
    translate([&] { connection_->exec(sql::kBegin); });
}

void VarnDatabase::commit() {
    translate([&] { connection_->exec(sql::kCommit); });
}

void VarnDatabase::rollbackIfOpen() noexcept {
    // SQLite ends a transaction by itself after some errors, such as a full disk, and a rollback
    // sent after that would fail.
    if (!connection_ || !connection_->inTransaction()) return;
    try {
        connection_->exec(sql::kRollback);
    } catch (...) {
        // The caller's error is the one that matters.
    }
}

// --- Items ---

VarnDatabase::Item VarnDatabase::readItem(const SQLiteStatement& row) {
    // Reads by position, so each statement that feeds it (single item, both item lists, search)
    // must select these ten columns in this order.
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
    // Checked before the write, so a refused label leaves a stored row untouched.
    checkProfile(item.profile);
    run(sql::kUpsertItem, itemValues(item));
}

bool VarnDatabase::insertIfMissing(const Item& item) {
    checkProfile(item.profile);
    // The changed-row count tells the cases apart: 0 means the statement left the table as it was.
    return run(sql::kInsertItemIfMissing, itemValues(item)) > 0;
}

std::optional<VarnDatabase::Item> VarnDatabase::item(const std::string& id) {
    std::optional<Item> found;
    query(sql::kSelectItem, {id}, [&](const SQLiteStatement& row) {
        if (!found) found = readItem(row);
    });
    return found;
}

void VarnDatabase::deleteItem(const std::string& id) {
    run(sql::kDeleteItem, {id});
}

std::vector<VarnDatabase::Item> VarnDatabase::items(const std::optional<std::string>& kind,
                                                    std::int64_t limit) {
    std::vector<Item> out;
    auto collect = [&](const SQLiteStatement& row) { out.push_back(readItem(row)); };
    if (kind) {
        query(sql::kItemsOfKind, {*kind, limit}, collect);
    } else {
        query(sql::kItemsAll, {limit}, collect);
    }
    return out;
}

// Builds a full-text expression from free text: each run of letters and numbers becomes a quoted
// prefix term. The query "Tor-7 ab" becomes "Tor"* "7"* "ab"*, because the hyphen and the space
// both end a term.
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
        // The first scalar decides for the whole character, so an "e" followed by a combining
        // accent stays in the term with its accent.
        const bool wordCharacter =
            !scalars.empty() && (text::isLetter(scalars[0]) || text::isNumber(scalars[0]));
        if (wordCharacter) {
            term += character;
        } else {
            flush();
        }
    }
    // The last term has no separator after it and would be lost without this call.
    flush();
    return expression;
}

std::vector<VarnDatabase::Item> VarnDatabase::search(std::string_view query_, std::int64_t limit) {
    const std::string expression = matchExpression(query_);
    // A query of blanks or punctuation has no terms and finds nothing; the database is not asked.
    if (expression.empty()) return {};
    std::vector<Item> out;
    query(sql::kSearch, {expression, limit},
          [&](const SQLiteStatement& row) { out.push_back(readItem(row)); });
    return out;
}

// --- Segments and notes ---

void VarnDatabase::setSegments(const std::vector<Segment>& segments_, const std::string& itemID) {
    transaction([&] {
        translate([&] {
            // The old rows go first and the new list takes their place in the same transaction, so
            // a failed insert does not leave a meeting with half its segments. An empty list just
            // clears them.
            compile(sql::kDeleteSegments, {itemID}).run();
            if (segments_.empty()) return;
            // One compiled insert, re-bound per segment.
            SQLiteStatement insert(*connection_, sql::kInsertSegment);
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
    query(sql::kSelectSegments, {itemID}, [&](const SQLiteStatement& row) {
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
    run(sql::kUpsertNote, {id, itemID, text_, updated, SQLiteStatement::text(version),
                           SQLiteStatement::text(baseVersion)});
}

std::optional<VarnDatabase::NoteRow> VarnDatabase::note(const std::string& id) {
    std::optional<NoteRow> found;
    query(sql::kSelectNote, {id}, [&](const SQLiteStatement& row) {
        if (!found) found = NoteRow{row.text(0), row.text(1)};
    });
    return found;
}

// --- Glossary and snippets ---

std::string VarnDatabase::glossaryTermID(std::string_view term) {
    // Case and spacing do not count in the id: "  New   York " and "new york" both give "term:new
    // york", so the later upsert meets the row of the earlier one.
    const std::u32string scalars = text::toScalars(text::lowercased(term));
    std::string id = "term:";
    std::u32string word;
    bool firstWord = true;
    auto flush = [&] {
        if (word.empty()) return;
        // The space is written before each word but the first, so leading, trailing and repeated
        // white space leave no trace.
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
    run(sql::kUpsertTerm, {glossaryTermID(term), term, updated});
}

void VarnDatabase::upsertGlossaryAlias(const std::string& heard, const std::string& fixed,
                                       double updated) {
    // The heard text enters the id unchanged, unlike a term, so "Foo" and "foo" are two aliases.
    run(sql::kUpsertAlias, {"alias:" + heard, heard, fixed, updated});
}

LocalGlossaryData VarnDatabase::glossary() {
    LocalGlossaryData data;
    query(sql::kSelectGlossary, {}, [&](const SQLiteStatement& row) {
        const std::string kind_ = row.text(0);
        std::string term = row.text(1);
        if (kind_ == "term") {
            data.terms.push_back(std::move(term));
        } else if (auto fixed = row.optionalText(2)) {
            // A row that is not a term counts as an alias only if it has a corrected text;
            // otherwise it is passed over. A later row with the same heard text replaces the
            // earlier one.
            data.aliases[term] = std::move(*fixed);
        }
    });
    return data;
}

void VarnDatabase::deleteGlossary(const std::string& id) {
    run(sql::kDeleteGlossary, {id});
}

void VarnDatabase::upsertSnippet(const std::string& id, const std::string& trigger,
                                 const std::string& text_, double updated) {
    run(sql::kUpsertSnippet, {id, trigger, text_, updated});
}

std::vector<VarnDatabase::Snippet> VarnDatabase::snippets() {
    std::vector<Snippet> out;
    query(sql::kSelectSnippets, {}, [&](const SQLiteStatement& row) {
        out.push_back({row.text(0), row.text(1), row.text(2), row.real(3)});
    });
    return out;
}

void VarnDatabase::deleteSnippet(const std::string& id) {
    run(sql::kDeleteSnippet, {id});
}

// --- Outbox and sync state ---

std::vector<VarnDatabase::Change> VarnDatabase::pendingChanges(std::int64_t after,
                                                               std::int64_t limit) {
    // A protected store reports no changes whatever its tables hold, which keeps its content out
    // of the outbox path.
    if (kind_ == Kind::protected_) return {};
    std::vector<Change> out;
    query(sql::kPendingChanges, {after, limit}, [&](const SQLiteStatement& row) {
        out.push_back({row.int64(0), row.text(1), row.text(2), row.text(3)});
    });
    return out;
}

void VarnDatabase::acknowledgeChanges(std::int64_t through) {
    if (kind_ == Kind::protected_) return;
    run(sql::kAcknowledgeChanges, {through});
}

void VarnDatabase::setApplying(ApplyingFlag flag) {
    run(flag == ApplyingFlag::on ? sql::kApplyingOn : sql::kApplyingOff);
}

VarnDatabase::ApplyingReset::~ApplyingReset() {
    // Does its work only when the body left by an exception before finish. An exception escaping a
    // destructor during unwinding would end the program, so a failure here is swallowed.
    if (done_) return;
    try {
        db_.setApplying(ApplyingFlag::off);
    } catch (...) {
        // The body's error is reported; the rollback that follows restores the flag.
    }
}

void VarnDatabase::ApplyingReset::finish() {
    // Set before the call: if switching the flag off throws, the error reaches the caller and the
    // destructor does not try a second time.
    done_ = true;
    db_.setApplying(ApplyingFlag::off);
}

}  // namespace varn
