// The statements of VarnDatabase, shared by its sources and by no one else. SQL only from these
// constants; every value is bound.
#pragma once

#include <string_view>

#include "varn/core/SQLText.h"

namespace varn::sql {

// Has to stay one of the kinds that the CHECK on items.kind accepts; kDeleteMeeting spells the
// same word out in its own SQL.
inline constexpr std::string_view kMeetingKind = "meeting";

inline constexpr SQLText kApplicationID = "PRAGMA application_id";
inline constexpr SQLText kBusyTimeout = "PRAGMA busy_timeout = 5000;";
// Gives 0 as long as nothing has been created in the file, which tells an empty database from a
// finished store.
inline constexpr SQLText kCountSchemaObjects = "SELECT count(*) FROM sqlite_master";
// IMMEDIATE takes the write lock at once, so a busy database shows up here and not at the first
// write halfway through the work.
inline constexpr SQLText kBegin = "BEGIN IMMEDIATE";
inline constexpr SQLText kCommit = "COMMIT";
inline constexpr SQLText kRollback = "ROLLBACK";

// The conflict branch changes the row in place, so seq, which the full-text index uses as its
// rowid, stays the same and the segments and notes hanging on the id survive; a replacing insert
// would lose both. created is not in the update list and keeps its first value.
inline constexpr SQLText kUpsertItem =
    "INSERT INTO items (id, kind, created, updated, profile, title, body, meta, version, "
    "base_version) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO UPDATE SET "
    "kind = excluded.kind, updated = excluded.updated, profile = excluded.profile, "
    "title = excluded.title, body = excluded.body, meta = excluded.meta, "
    "version = excluded.version, base_version = excluded.base_version";
// Only a conflict of `id` is ignored; a row that breaks a CHECK still fails.
inline constexpr SQLText kInsertItemIfMissing =
    "INSERT INTO items (id, kind, created, updated, profile, title, body, meta, version, "
    "base_version) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO NOTHING";
inline constexpr SQLText kSelectItem =
    "SELECT id, kind, created, updated, profile, title, body, meta, version, base_version "
    "FROM items WHERE id = ?";
inline constexpr SQLText kDeleteItem = "DELETE FROM items WHERE id = ?";
inline constexpr SQLText kItemsOfKind =
    "SELECT id, kind, created, updated, profile, title, body, meta, version, base_version "
    "FROM items WHERE kind = ? ORDER BY updated DESC LIMIT ?";
inline constexpr SQLText kItemsAll =
    "SELECT id, kind, created, updated, profile, title, body, meta, version, base_version "
    "FROM items ORDER BY updated DESC LIMIT ?";
// bm25() gives better matches smaller values, so the ascending order puts the best first. The
// bound text is parsed as an FTS5 query, so a malformed one fails when the statement runs, even
// though it is bound.
inline constexpr SQLText kSearch =
    "SELECT i.id, i.kind, i.created, i.updated, i.profile, i.title, i.body, i.meta, i.version, "
    "i.base_version\n"
    "FROM items_fts f JOIN items i ON i.seq = f.rowid WHERE items_fts MATCH ? "
    "ORDER BY bm25(items_fts) LIMIT ?";

inline constexpr SQLText kDeleteSegments = "DELETE FROM item_segments WHERE item_id = ?";
// A second row with the same item_id and idx fails, so replacing the segments of an item means
// deleting the old ones first. The item itself must already exist because of the foreign key.
inline constexpr SQLText kInsertSegment =
    "INSERT INTO item_segments (item_id, idx, t_start, t_end, speaker, text) "
    "VALUES (?, ?, ?, ?, ?, ?)";
inline constexpr SQLText kSelectSegments =
    "SELECT idx, t_start, t_end, speaker, text FROM item_segments WHERE item_id = ? ORDER BY idx";
// item_id is not updated on a conflict: a known note stays with the item it was first written for.
inline constexpr SQLText kUpsertNote =
    "INSERT INTO item_notes (id, item_id, text, updated, version, base_version) "
    "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO UPDATE SET text = excluded.text, "
    "updated = excluded.updated, version = excluded.version, "
    "base_version = excluded.base_version";
inline constexpr SQLText kSelectNote = "SELECT item_id, text FROM item_notes WHERE id = ?";
inline constexpr SQLText kSelectMeetingNotes = "SELECT id, text FROM item_notes WHERE item_id = ?";
inline constexpr SQLText kDeleteNote = "DELETE FROM item_notes WHERE id = ?";
inline constexpr SQLText kDeleteMeeting = "DELETE FROM items WHERE id = ? AND kind = 'meeting'";
inline constexpr SQLText kOptimize = "INSERT INTO items_fts (items_fts) VALUES ('optimize');";
inline constexpr SQLText kCheckpoint = "PRAGMA wal_checkpoint(TRUNCATE);";

inline constexpr SQLText kUpsertTerm =
    "INSERT INTO glossary (id, kind, term, fixed, updated) VALUES (?, 'term', ?, NULL, ?) "
    "ON CONFLICT (id) DO UPDATE SET term = excluded.term, updated = excluded.updated";
// For a known id only fixed and updated change; term and kind keep their stored values.
inline constexpr SQLText kUpsertAlias =
    "INSERT INTO glossary (id, kind, term, fixed, updated) VALUES (?, 'alias', ?, ?, ?) "
    "ON CONFLICT (id) DO UPDATE SET fixed = excluded.fixed, updated = excluded.updated";
inline constexpr SQLText kSelectGlossary = "SELECT kind, term, fixed FROM glossary ORDER BY id";
inline constexpr SQLText kDeleteGlossary = "DELETE FROM glossary WHERE id = ?";
inline constexpr SQLText kUpsertSnippet =
    "INSERT INTO snippets (id, trigger, text, updated) VALUES (?, ?, ?, ?) ON CONFLICT (id) "
    "DO UPDATE SET trigger = excluded.trigger, text = excluded.text, updated = excluded.updated";
inline constexpr SQLText kSelectSnippets =
    "SELECT id, trigger, text, updated FROM snippets ORDER BY id";
inline constexpr SQLText kDeleteSnippet = "DELETE FROM snippets WHERE id = ?";
// Pages by the last seq seen: with rows 4, 5 and 6, binding 3 and a limit of 2 gives 4 and 5, and
// binding 5 next gives 6.
inline constexpr SQLText kPendingChanges =
    "SELECT seq, entity, entity_id, op FROM changes WHERE seq > ? ORDER BY seq LIMIT ?";
// Inclusive, so bind the highest seq that was handled. Changes logged in the meantime have a
// larger seq and stay.
inline constexpr SQLText kAcknowledgeChanges = "DELETE FROM changes WHERE seq <= ?";
// While the value is '1' the outbox triggers log nothing, so rows written in that state do not
// come back as pending changes. The flag is stored in the database, so it holds until kApplyingOff
// or a rollback resets it.
inline constexpr SQLText kApplyingOn = "UPDATE sync_state SET value = '1' WHERE key = 'applying'";
inline constexpr SQLText kApplyingOff = "UPDATE sync_state SET value = '0' WHERE key = 'applying'";

}  // namespace varn::sql
