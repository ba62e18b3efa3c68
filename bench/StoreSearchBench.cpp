// Store throughput: full-text search over 10,000 items through VarnDatabase beside the same
// MATCH through the raw SQLite API, and saving a meeting row with 2000 segments.
// Everything lives in a private temporary folder that is removed at exit.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "varn/core/VarnDatabase.h"
#include "varn/meetings/MeetingDatabase.h"
#include "varn/testing/MeetingFixtures.h"

namespace {

using varn::VarnDatabase;

constexpr int kItems = 10000;
constexpr int kSegments = 2000;
constexpr std::int64_t kLimit = 20;
// Both search benchmarks start from this text: one hands it to `search`, the other turns it into a
// MATCH expression first, so they look for the same thing.
constexpr const char* kQuery = "proj ber";

const char* const kWords[] = {
    "Projekt", "Bericht", "Quartal", "Budget",   "Termin",  "Kunde",   "Planung", "Entwurf",
    "Zahlen",  "Meeting", "Notiz",   "Freigabe", "Server",  "Umsatz",  "Bereich", "Prüfung",
    "Müller",  "Team",    "Ablauf",  "Ergebnis", "Risiko",  "Vertrag", "Analyse", "Rechnung",
    "Angebot", "Lösung",  "Problem", "Sprint",   "Release", "Version", "Daten",   "Modell"};
// Size of the pointer array over the size of one pointer, 32 here, so words can be added to the
// list without touching a count.
constexpr std::size_t kWordCount = sizeof kWords / sizeof kWords[0];

// A small deterministic generator, so every run searches the same text.
struct Words {
    // The fixed start value means each new `Words` yields the same sequence from the beginning.
    // Separate builders therefore get identical text as long as they ask for the same counts in
    // the same order.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::string next(int count) {
        std::string out;
        for (int i = 0; i < count; ++i) {
            // Unsigned arithmetic wraps modulo 2^64, which is well defined and part of the
            // generator. The word is picked from the bits above 33 because the low bits of such a
            // generator repeat quickly: with 32 words, taking `state % 32` directly would cycle
            // after at most 32 draws.
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            if (i) out += ' ';
            out += kWords[(state >> 33) % kWordCount];
        }
        return out;
    }
};

// Created before and removed after every store that lives in it (function-local statics are
// destroyed before this global).
struct TempFolder {
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "varn-bench-XXXXXX").string();
        // `mkdtemp` replaces the X characters in place, so it needs the string's own writable
        // buffer, and `pattern` then holds the real folder name. This runs before `main`, where no
        // benchmark could report an error, hence the abort.
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        // The overload with an error code is used because an exception leaving a destructor would
        // end the process.
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
} gTempFolder;

const std::filesystem::path& tempFolder() {
    return gTempFolder.path;
}

VarnDatabase& searchStore() {
    // Built on the first call and then shared by both search benchmarks, which call this before
    // their timed loops so that filling the store is not measured.
    static std::unique_ptr<VarnDatabase> db = [] {
        auto store = VarnDatabase::open(VarnDatabase::Kind::standard, tempFolder() / "search");
        Words words;
        // One transaction spans all 10,000 upserts, rather than a commit for each item.
        store->transaction([&] {
            for (int i = 0; i < kItems; ++i) {
                // A braced list is evaluated left to right, so the three title words are always
                // drawn before the 40 body words and the text stays reproducible.
                store->upsert({"item-" + std::to_string(i), "dictation", 1.0 * i, 1.0 * i,
                               std::nullopt, words.next(3), words.next(40), std::nullopt,
                               std::nullopt, std::nullopt});
            }
        });
        return store;
    }();
    return *db;
}

void BM_VarnDatabaseSearch(benchmark::State& state) {
    VarnDatabase& db = searchStore();
    std::size_t found = 0;
    for (auto _ : state) {
        auto items = db.search(kQuery, kLimit);
        found = items.size();
        benchmark::DoNotOptimize(items);
    }
    state.counters["results"] = static_cast<double>(found);
}
BENCHMARK(BM_VarnDatabaseSearch);

// The same statement and match text, compiled per call, through the plain C API.
void BM_RawSQLiteMatch(benchmark::State& state) {
    VarnDatabase& db = searchStore();
    sqlite3* raw = nullptr;
    // A second, read-only connection to the same database file. `searchStore()` has to come first,
    // since this mode does not create a missing file.
    if (sqlite3_open_v2(db.url().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        state.SkipWithError("open failed");
        return;
    }
    const std::string match = VarnDatabase::matchExpression(kQuery);
    // `bm25` gives better matches smaller values, so the plain ascending order puts the best
    // first. The columns follow the field order of the items inserted in `searchStore`.
    static constexpr char kSQL[] =
        "SELECT i.id, i.kind, i.created, i.updated, i.profile, i.title, i.body, i.meta, "
        "i.version, i.base_version\nFROM items_fts f JOIN items i ON i.seq = f.rowid WHERE "
        "items_fts MATCH ? ORDER BY bm25(items_fts) LIMIT ?";
    std::size_t found = 0;
    for (auto _ : state) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(raw, kSQL, -1, &stmt, nullptr);
        // Parameters count from 1, while result columns below count from 0. `SQLITE_TRANSIENT`
        // makes SQLite take its own copy of the text.
        sqlite3_bind_text(stmt, 1, match.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(stmt, 2, kLimit);
        std::vector<std::string> ids;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
            // The other nine columns are read too, so SQLite has to produce the whole row and not
            // just its id. Several are NULL and come back as null pointers, which is why they are
            // not turned into strings.
            for (int column = 1; column < 10; ++column) {
                benchmark::DoNotOptimize(sqlite3_column_text(stmt, column));
            }
        }
        sqlite3_finalize(stmt);
        found = ids.size();
        benchmark::DoNotOptimize(ids);
    }
    state.counters["results"] = static_cast<double>(found);
    sqlite3_close_v2(raw);
}
BENCHMARK(BM_RawSQLiteMatch);

// Starts a fresh `Words`, so two calls with different notes give records with equal segments that
// differ only in the text of note `n1`.
VarnDatabase::MeetingRecord bigMeeting(const std::string& note) {
    Words words;
    std::vector<VarnDatabase::Segment> segments;
    segments.reserve(kSegments);
    for (int i = 0; i < kSegments; ++i) {
        // Segment 3, for example, runs from 6.0 to 7.5 and belongs to "them"; even indexes belong
        // to "me".
        segments.push_back({i, 2.0 * i, 2.0 * i + 1.5, i % 2 ? "them" : "me", words.next(12)});
    }
    return VarnDatabase::MeetingRecord("meeting-big", "Große Runde", 1'700'000'000, "privat",
                                       R"({"schemaVersion":1})", std::move(segments),
                                       {{"n1", note}, {"n2", "Zweite Notiz"}});
}

// A first save: item, 2000 segment rows, notes and outbox rows.
void BM_SaveMeetingNew(benchmark::State& state) {
    auto db = VarnDatabase::open(VarnDatabase::Kind::standard, tempFolder() / "save-new");
    const auto record = bigMeeting("Notiz");
    for (auto _ : state) {
        // The deletion stays out of the measured time. It precedes each save because the record
        // keeps one id, and a row left by the round before would turn the next save into a
        // comparison.
        state.PauseTiming();
        // Nothing to delete in the first round.
        static_cast<void>(db->deleteMeeting(record.id));
        state.ResumeTiming();
        benchmark::DoNotOptimize(db->saveMeeting(record, 1));
    }
}
BENCHMARK(BM_SaveMeetingNew)->Unit(benchmark::kMillisecond);

// The common case of an autosave: nothing changed, only the comparison runs.
void BM_SaveMeetingUnchanged(benchmark::State& state) {
    auto db = VarnDatabase::open(VarnDatabase::Kind::standard, tempFolder() / "save-same");
    const auto record = bigMeeting("Notiz");
    if (!db->saveMeeting(record, 1)) state.SkipWithError("first save wrote nothing");
    for (auto _ : state)
        benchmark::DoNotOptimize(db->saveMeeting(record, 2));
}
BENCHMARK(BM_SaveMeetingUnchanged)->Unit(benchmark::kMillisecond);

// One note edited: the item row and that note are rewritten, the segments are not.
void BM_SaveMeetingOneNoteChanged(benchmark::State& state) {
    auto db = VarnDatabase::open(VarnDatabase::Kind::standard, tempFolder() / "save-note");
    const auto a = bigMeeting("Notiz A");
    const auto b = bigMeeting("Notiz B");
    if (!db->saveMeeting(a, 1)) state.SkipWithError("first save wrote nothing");
    bool flip = false;
    for (auto _ : state) {
        // The store holds `a` at first, so the first round saves `b`, the next `a`, and so on.
        // Each save thus differs from the stored row; saving the same record twice would measure
        // the unchanged case instead.
        benchmark::DoNotOptimize(db->saveMeeting(flip ? a : b, 2));
        flip = !flip;
    }
}
BENCHMARK(BM_SaveMeetingOneNoteChanged)->Unit(benchmark::kMillisecond);

// The domain-object counterpart of `bigMeeting`, with the same segment words and times, for the
// benchmark that also measures the conversion into a row.
varn::Meeting bigDomainMeeting() {
    Words words;
    std::vector<varn::TranscriptSegment> segments;
    segments.reserve(kSegments);
    for (int i = 0; i < kSegments; ++i) {
        segments.push_back(varn::testing::spoken(
            "s" + std::to_string(i), varn::AudioSource::microphone(),
            varn::SpeakerAttribution(i % 2 ? "them" : "me", i % 2 ? "Gast" : "Ich",
                                     varn::SpeakerAttribution::Status::confirmed, "mic"),
            2.0 * i, 2.0 * i + 1.5, words.next(12)));
    }
    varn::Meeting meeting = varn::testing::bareMeeting(
        "meeting-big", 1'700'000'000.5, varn::MeetingPrivacyProfile::privat, "Große Runde");
    meeting.segments = std::move(segments);
    meeting.notes = {varn::MeetingNote("n1", "Notiz", 12)};
    return meeting;
}

// The whole mirror step of an autosave: building the row and its meta JSON, then the store's
// comparison (nothing changed).
void BM_MeetingDatabaseSaveUnchanged(benchmark::State& state) {
    varn::MeetingDatabase db(tempFolder() / "meeting-db");
    const varn::Meeting meeting = bigDomainMeeting();
    if (db.save(meeting, 1) != varn::MeetingDatabase::StandardStore::changed)
        state.SkipWithError("first save wrote nothing");
    // The domain object itself is passed in each round, so the conversion is repeated and timed
    // along with the comparison.
    for (auto _ : state)
        benchmark::DoNotOptimize(db.save(meeting, 2));
}
BENCHMARK(BM_MeetingDatabaseSaveUnchanged)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The pair is named before the run starts, by the names under which the `BENCHMARK` macros
    // register the two functions; renaming either function means changing it here too.
    varn::bench::compare("BM_VarnDatabaseSearch", "BM_RawSQLiteMatch");
    return varn::bench::runWithRatios(argc, argv);
}
