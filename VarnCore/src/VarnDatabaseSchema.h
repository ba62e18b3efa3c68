// The creation scripts of the two store kinds and the connection script. Private to the store.
// A new file gets its whole schema in one transaction, so a crash leaves either an empty file
// or a complete store.
#pragma once

#include "varn/core/SQLText.h"

namespace varn::schema {

// Must run outside a transaction: SQLite cannot switch to WAL inside one and ignores foreign_keys
// there. WAL mode stays with the file, while the other settings belong to the connection, so each
// new connection needs the script again. Without foreign_keys, deleting an item would leave its
// segments and notes behind. busy_timeout waits up to 5 seconds for a lock, and secure_delete
// overwrites deleted content with zeros.
inline constexpr SQLText kConnectionScript =
    "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON; PRAGMA busy_timeout = 5000; "
    "PRAGMA secure_delete = ON;";

// PRIVACY and PROFILE are string literals holding the rest of a column definition, because the two
// store kinds differ only there; the preprocessor joins them into one script. seq is an alias of
// the rowid and links a row to its index entry through content_rowid. items_fts keeps no copy of
// title and body but reads them from items, so it depends on the triggers below to stay in step.
// The insert statements do not name privacy, so its default fills it and the CHECK refuses other
// values. Deleting an item takes its segments and notes along.
#define VARN_SCHEMA_ITEMS(PRIVACY, PROFILE)                                            \
    "CREATE TABLE IF NOT EXISTS items (\n"                                             \
    "    seq INTEGER PRIMARY KEY,\n"                                                   \
    "    id TEXT NOT NULL UNIQUE,\n"                                                   \
    "    kind TEXT NOT NULL CHECK (kind IN ('dictation', 'meeting', 'note', 'clip', "  \
    "'document')),\n"                                                                  \
    "    created REAL NOT NULL,\n"                                                     \
    "    updated REAL NOT NULL,\n"                                                     \
    "    privacy " PRIVACY                                                             \
    ",\n"                                                                              \
    "    profile " PROFILE                                                             \
    ",\n"                                                                              \
    "    title TEXT NOT NULL DEFAULT '',\n"                                            \
    "    body TEXT NOT NULL DEFAULT '',\n"                                             \
    "    meta TEXT,\n"                                                                 \
    "    version TEXT,\n"                                                              \
    "    base_version TEXT\n"                                                          \
    ");\n"                                                                             \
    "CREATE INDEX IF NOT EXISTS items_kind_updated ON items (kind, updated DESC);\n"   \
    "CREATE VIRTUAL TABLE IF NOT EXISTS items_fts USING fts5 (title, body, content = " \
    "'items', content_rowid = 'seq', tokenize = 'unicode61 remove_diacritics 2');\n"   \
    "CREATE TABLE IF NOT EXISTS item_segments (\n"                                     \
    "    item_id TEXT NOT NULL REFERENCES items (id) ON DELETE CASCADE,\n"             \
    "    idx INTEGER NOT NULL,\n"                                                      \
    "    t_start REAL NOT NULL,\n"                                                     \
    "    t_end REAL NOT NULL,\n"                                                       \
    "    speaker TEXT,\n"                                                              \
    "    text TEXT NOT NULL,\n"                                                        \
    "    PRIMARY KEY (item_id, idx)\n"                                                 \
    ");\n"                                                                             \
    "CREATE TABLE IF NOT EXISTS item_notes (\n"                                        \
    "    id TEXT PRIMARY KEY,\n"                                                       \
    "    item_id TEXT NOT NULL REFERENCES items (id) ON DELETE CASCADE,\n"             \
    "    text TEXT NOT NULL,\n"                                                        \
    "    updated REAL NOT NULL,\n"                                                     \
    "    version TEXT,\n"                                                              \
    "    base_version TEXT\n"                                                          \
    ");\n"

// An index with external content cannot look up what a row used to say, so the 'delete' command
// must be given exactly the old title and body, or stale words stay in the index. An update
// therefore removes the old text first and then adds the new one. The update trigger fires only
// for statements that set title or body, so a change to other columns alone leaves the index
// untouched.
#define VARN_SCHEMA_FTS_TRIGGERS                                                              \
    "CREATE TRIGGER IF NOT EXISTS items_fts_ai AFTER INSERT ON items BEGIN\n"                 \
    "    INSERT INTO items_fts (rowid, title, body) VALUES (new.seq, new.title, new.body);\n" \
    "END;\n"                                                                                  \
    "CREATE TRIGGER IF NOT EXISTS items_fts_ad AFTER DELETE ON items BEGIN\n"                 \
    "    INSERT INTO items_fts (items_fts, rowid, title, body) VALUES ('delete', old.seq, "   \
    "old.title, old.body);\n"                                                                 \
    "END;\n"                                                                                  \
    "CREATE TRIGGER IF NOT EXISTS items_fts_au AFTER UPDATE OF title, body ON items BEGIN\n"  \
    "    INSERT INTO items_fts (items_fts, rowid, title, body) VALUES ('delete', old.seq, "   \
    "old.title, old.body);\n"                                                                 \
    "    INSERT INTO items_fts (rowid, title, body) VALUES (new.seq, new.title, new.body);\n" \
    "END;\n"

// Builds one trigger that logs a row change in the changes table. The WHEN clause reads the
// applying flag for each row; if that row of sync_state were missing, the comparison would give
// NULL and nothing would be logged, which is why the creation script inserts it with '0'. ROW is
// new or old, because a deleted row has no new values. The entry belongs to the same transaction
// as the change, so a rollback removes both.
#define VARN_SCHEMA_OUTBOX_TRIGGER(NAME, EVENT, TABLE, ENTITY, ROW, OP)                      \
    "CREATE TRIGGER IF NOT EXISTS " NAME " AFTER " EVENT " ON " TABLE                        \
    " WHEN (SELECT value FROM sync_state WHERE key = 'applying') = '0' BEGIN\n"              \
    "    INSERT INTO changes (entity, entity_id, op) VALUES ('" ENTITY "', " ROW ".id, '" OP \
    "');\n"                                                                                  \
    "END;\n"

// For notes, item_notes and note this makes notes_out_ai, notes_out_au and notes_out_ad; the last
// one logs ('note', old.id, 'delete'). An upsert that meets an existing row fires only the update
// trigger, so it logs one change. Notes removed by the cascade from their item fire the delete
// trigger too and get entries of their own. item_segments has no such triggers, so a change to
// segments alone is not logged.
#define VARN_SCHEMA_OUTBOX_TRIGGERS(PREFIX, TABLE, ENTITY)                                 \
    VARN_SCHEMA_OUTBOX_TRIGGER(PREFIX "_out_ai", "INSERT", TABLE, ENTITY, "new", "upsert") \
    VARN_SCHEMA_OUTBOX_TRIGGER(PREFIX "_out_au", "UPDATE", TABLE, ENTITY, "new", "upsert") \
    VARN_SCHEMA_OUTBOX_TRIGGER(PREFIX "_out_ad", "DELETE", TABLE, ENTITY, "old", "delete")

// "BEGIN IMMEDIATE; " + the kind's creation script + a line feed + "COMMIT;", run as one exec.
inline constexpr char kCreateStandard[] =
    "BEGIN IMMEDIATE; "
    "PRAGMA application_id = 1447121486;\n"
    "PRAGMA user_version = 1;\n" VARN_SCHEMA_ITEMS(
        "TEXT NOT NULL DEFAULT 'standard' CHECK (privacy = 'standard')",
        "TEXT CHECK (profile IS NULL OR profile NOT IN ('plenth', 'kunde'))")
    "CREATE TABLE IF NOT EXISTS glossary (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    kind TEXT NOT NULL CHECK (kind IN ('term', 'alias')),\n"
    "    term TEXT NOT NULL,\n"
    "    fixed TEXT,\n"
    "    updated REAL NOT NULL\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS snippets (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    trigger TEXT NOT NULL,\n"
    "    text TEXT NOT NULL,\n"
    "    updated REAL NOT NULL\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS changes (\n"
    "    seq INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    entity TEXT NOT NULL CHECK (entity IN ('item', 'note', 'glossary', 'snippet')),\n"
    "    entity_id TEXT NOT NULL,\n"
    "    op TEXT NOT NULL CHECK (op IN ('upsert', 'delete')),\n"
    "    at REAL NOT NULL DEFAULT ((julianday('now') - 2440587.5) * 86400.0)\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS sync_state (\n"
    "    key TEXT PRIMARY KEY,\n"
    "    value TEXT\n"
    ");\n"
    "INSERT OR IGNORE INTO sync_state (key, value) VALUES ('applying', '0');\n"
    VARN_SCHEMA_FTS_TRIGGERS
    VARN_SCHEMA_OUTBOX_TRIGGERS("items", "items", "item")
    VARN_SCHEMA_OUTBOX_TRIGGERS("notes", "item_notes", "note")
    VARN_SCHEMA_OUTBOX_TRIGGERS("glossary", "glossary", "glossary")
    VARN_SCHEMA_OUTBOX_TRIGGERS("snippets", "snippets", "snippet")
    "\nCOMMIT;";

// This kind has no glossary, snippets, changes or sync_state table, so it gets the index triggers
// but no outbox: its writes are not logged, and statements that name those tables fail here. The
// profile is required, and privacy can only be 'lokal'. The application_id differs from the
// standard one, so kApplicationID can tell the two kinds apart. It is set inside the transaction
// and is rolled back with the rest.
inline constexpr char kCreateProtected[] =
    "BEGIN IMMEDIATE; "
    "PRAGMA application_id = 1447121488;\n"
    "PRAGMA user_version = 1;\n" VARN_SCHEMA_ITEMS(
        "TEXT NOT NULL DEFAULT 'lokal' CHECK (privacy = 'lokal')", "TEXT NOT NULL")
        VARN_SCHEMA_FTS_TRIGGERS "\nCOMMIT;";

#undef VARN_SCHEMA_OUTBOX_TRIGGERS
#undef VARN_SCHEMA_OUTBOX_TRIGGER
#undef VARN_SCHEMA_FTS_TRIGGERS
#undef VARN_SCHEMA_ITEMS

}  // namespace varn::schema
