// The agent server's read path on every tool call, with the launcher's cache of 48 decoded
// meetings: MeetingIndex.digests(only) over 1000 unchanged sealed meetings (what list and search
// read, all served from memory) and MeetingIndex.meeting(id) of one of them (what get and quote
// read), each beside the floor of 1000 plain stat calls on the same files; a listing of 500
// agent shares with the revision of each shared meeting; and the revisions a search asks for:
// AgentShareStore.revisions of 200 unchanged meetings (500 shares in the file) beside its floor,
// one read of the file plus the 200 fingerprints, and beside 200 separate revision calls.
//   BM_MeetingIndexDigestsUnchanged / BM_PlainStat      target <= 4
//   BM_ShareRevisionsOfHits / BM_ShareReadAndFingerprints   target <= 1.5
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "MeetingLibrary.h"
#include "RatioReporter.h"
#include "varn/core/JournalKeyStore.h"
#include "varn/meetings/AgentShareStore.h"
#include "varn/meetings/MeetingArchive.h"
#include "varn/meetings/MeetingDigest.h"
#include "varn/meetings/MeetingIndex.h"
#include "varn/testing/MeetingFixtures.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMeetings = 1000;
constexpr int kShares = 500;
constexpr int kSegmentsPerMeeting = 40;
using varn::testing::kMarchFirst;

varn::Meeting makeMeeting(int index) {
    varn::Meeting meeting = varn::testing::bareMeeting(
        "m" + std::to_string(index), kMarchFirst + 3600.0 * index,
        varn::MeetingPrivacyProfile::privat, "Runde " + std::to_string(index));
    meeting.endedAt = kMarchFirst + 3600.0 * index + 1800;
    for (int s = 0; s < kSegmentsPerMeeting; ++s) {
        meeting.segments.push_back(varn::testing::spoken(
            "s" + std::to_string(s),
            s % 2 == 0 ? varn::AudioSource::microphone() : varn::AudioSource::system(),
            varn::SpeakerAttribution(s % 2 == 0 ? "owner" : "system-1", "",
                                     varn::SpeakerAttribution::Status::unknown, ""),
            s * 4.0, s * 4.0 + 3.5,
            "Wir sollten das Angebot noch einmal prüfen, Punkt " + std::to_string(s)));
    }
    meeting.notes.emplace_back("n1", "Angebot prüfen", 12);
    return meeting;
}

// One folder of sealed meetings and one shares file, made once and removed at exit.
struct Fixture {
    fs::path root;
    std::shared_ptr<varn::InMemoryJournalKey> key;
    std::vector<varn::Meeting> meetings;
    std::set<std::string> ids;

    Fixture() : key(varn::testing::freshKey()) {
        std::string pattern = (fs::temp_directory_path() / "varn-bench-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        for (int i = 0; i < kMeetings; ++i) {
            meetings.push_back(makeMeeting(i));
            ids.insert(meetings.back().id);
        }
        // The first kShares meetings are shared with the agent; the rest only sit in the archive.
        const auto firstUnshared = meetings.begin() + kShares;
        varn::testing::saveShared(root / "meetings", key, {meetings.begin(), firstUnshared},
                                  kMarchFirst);
        const varn::MeetingArchive archive(root / "meetings", key);
        for (auto it = firstUnshared; it != meetings.end(); ++it) {
            if (!archive.save(*it)) throw std::runtime_error("meeting not saved");
        }
    }
    ~Fixture() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    fs::path sharesFile() const { return root / "meetings" / "agent-shares.json"; }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void BM_MeetingIndexDigestsUnchanged(benchmark::State& state) {
    Fixture& f = fixture();
    varn::MeetingIndex index(varn::MeetingArchive(f.root / "meetings", f.key),
                             varn::MeetingIndex::defaultCacheLimit);
    index.digests(f.ids);  // decode once; every later call is served from memory
    for (auto _ : state) {
        auto digests = index.digests(f.ids);
        benchmark::DoNotOptimize(digests.data());
    }
    if (index.stats().opened != kMeetings) state.SkipWithError("files were read again");
    state.SetItemsProcessed(state.iterations() * kMeetings);
}
BENCHMARK(BM_MeetingIndexDigestsUnchanged)->Unit(benchmark::kMillisecond);

// The same with the folder watched: the kernel reports nothing, no file is touched.
void BM_MeetingIndexDigestsWatched(benchmark::State& state) {
    Fixture& f = fixture();
    varn::MeetingIndex index(varn::MeetingArchive(f.root / "meetings", f.key),
                             varn::MeetingIndex::defaultCacheLimit, varn::Env::system(),
                             varn::FolderWatching::kernel);
    index.digests(f.ids);
    for (auto _ : state) {
        auto digests = index.digests(f.ids);
        benchmark::DoNotOptimize(digests.data());
    }
    if (index.stats().opened != kMeetings) state.SkipWithError("files were read again");
    state.SetItemsProcessed(state.iterations() * kMeetings);
}
BENCHMARK(BM_MeetingIndexDigestsWatched)->Unit(benchmark::kMillisecond);

// What one changed 30-minute meeting costs the index: the read (open, decrypt, decode) and the
// digest made of it.
void BM_ReadLibraryMeeting(benchmark::State& state) {
    Fixture& f = fixture();
    const varn::MeetingArchive archive(f.root / "library", f.key);
    if (!archive.save(varn::bench::MeetingLibrary::meeting(7))) state.SkipWithError("not saved");
    for (auto _ : state)
        benchmark::DoNotOptimize(archive.readFile(archive.url("m7")));
}
BENCHMARK(BM_ReadLibraryMeeting)->Unit(benchmark::kMicrosecond);

void BM_DigestLibraryMeeting(benchmark::State& state) {
    const varn::Meeting meeting = varn::bench::MeetingLibrary::meeting(7);
    for (auto _ : state) {
        const varn::MeetingDigest digest(meeting);
        benchmark::DoNotOptimize(digest.fingerprint().data());
    }
}
BENCHMARK(BM_DigestLibraryMeeting)->Unit(benchmark::kMicrosecond);

void BM_MeetingIndexMeetingUnchanged(benchmark::State& state) {
    Fixture& f = fixture();
    varn::MeetingIndex index(varn::MeetingArchive(f.root / "meetings", f.key),
                             varn::MeetingIndex::defaultCacheLimit);
    const std::string id = "m" + std::to_string(kMeetings / 2);
    if (!index.meeting(id, f.ids)) state.SkipWithError("meeting not found");
    for (auto _ : state) {
        auto meeting = index.meeting(id, f.ids);
        benchmark::DoNotOptimize(meeting.get());
    }
    if (index.stats().opened != kMeetings + 1) state.SkipWithError("files were read again");
    state.SetItemsProcessed(state.iterations() * kMeetings);
}
BENCHMARK(BM_MeetingIndexMeetingUnchanged)->Unit(benchmark::kMillisecond);

// The floor: one stat per meeting file, nothing else.
void BM_PlainStat(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<std::string> paths;
    for (const std::string& id : f.ids)
        paths.push_back((f.root / "meetings" / (id + ".sealed")).string());
    for (auto _ : state) {
        for (const std::string& path : paths) {
            struct stat st {};
            benchmark::DoNotOptimize(::stat(path.c_str(), &st));
        }
    }
    state.SetItemsProcessed(state.iterations() * kMeetings);
}
BENCHMARK(BM_PlainStat)->Unit(benchmark::kMillisecond);

// One read of the 500-entry shares file: what every share operation pays at least once.
void BM_ShareFileRead(benchmark::State& state) {
    Fixture& f = fixture();
    varn::AgentShareStore store(f.sharesFile());
    for (auto _ : state) {
        const auto shares = store.all();
        if (shares.size() != kShares) state.SkipWithError("unexpected shares");
        benchmark::DoNotOptimize(shares.data());
    }
}
BENCHMARK(BM_ShareFileRead)->Unit(benchmark::kMillisecond);

// What a meeting listing asks of the share store: all shares, then each shared meeting's
// revision (unchanged meetings, so nothing is written).
void BM_ShareListingWithRevisions(benchmark::State& state) {
    Fixture& f = fixture();
    varn::AgentShareStore store(f.sharesFile());
    for (auto _ : state) {
        const auto shares = store.all();
        std::int64_t sum = 0;
        for (const varn::AgentShare& share : shares) {
            const int index = std::atoi(share.meetingID.c_str() + 1);
            sum += store.revision(f.meetings[static_cast<std::size_t>(index)]).value_or(0);
        }
        if (sum != kShares) state.SkipWithError("unexpected revisions");
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kShares);
}
BENCHMARK(BM_ShareListingWithRevisions)->Unit(benchmark::kMillisecond);

constexpr int kHitMeetings = 200;

std::vector<const varn::Meeting*> hitMeetings() {
    std::vector<const varn::Meeting*> out;
    for (int i = 0; i < kHitMeetings; ++i)
        out.push_back(&fixture().meetings[static_cast<std::size_t>(i)]);
    return out;
}

// The revisions of a search's 200 hit meetings: one lock, one read, nothing to write.
void BM_ShareRevisionsOfHits(benchmark::State& state) {
    varn::AgentShareStore store(fixture().sharesFile());
    const auto meetings = hitMeetings();
    for (auto _ : state) {
        const auto revisions = store.revisions(meetings);
        if (revisions.size() != meetings.size() || !revisions.back()) {
            state.SkipWithError("unexpected revisions");
        }
        benchmark::DoNotOptimize(revisions.data());
    }
    state.SetItemsProcessed(state.iterations() * kHitMeetings);
}
BENCHMARK(BM_ShareRevisionsOfHits)->Unit(benchmark::kMillisecond);

// The floor: one read of the shares file and the fingerprint of each meeting.
void BM_ShareReadAndFingerprints(benchmark::State& state) {
    varn::AgentShareStore store(fixture().sharesFile());
    const auto meetings = hitMeetings();
    for (auto _ : state) {
        const auto shares = store.all();
        std::size_t length = shares.size();
        for (const varn::Meeting* meeting : meetings)
            length += varn::AgentShareStore::fingerprint(*meeting).size();
        benchmark::DoNotOptimize(length);
    }
    state.SetItemsProcessed(state.iterations() * kHitMeetings);
}
BENCHMARK(BM_ShareReadAndFingerprints)->Unit(benchmark::kMillisecond);

// The same revisions asked one meeting at a time: a lock, a read and a decode each.
void BM_ShareRevisionEach(benchmark::State& state) {
    varn::AgentShareStore store(fixture().sharesFile());
    const auto meetings = hitMeetings();
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (const varn::Meeting* meeting : meetings)
            sum += store.revision(*meeting).value_or(0);
        if (sum != kHitMeetings) state.SkipWithError("unexpected revisions");
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kHitMeetings);
}
BENCHMARK(BM_ShareRevisionEach)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    varn::bench::compare("BM_MeetingIndexDigestsUnchanged", "BM_PlainStat");
    varn::bench::compare("BM_MeetingIndexDigestsWatched", "BM_PlainStat");
    varn::bench::compare("BM_MeetingIndexMeetingUnchanged", "BM_PlainStat");
    varn::bench::compare("BM_ShareRevisionsOfHits", "BM_ShareReadAndFingerprints");
    varn::bench::compare("BM_ShareRevisionEach", "BM_ShareRevisionsOfHits");
    return varn::bench::runWithRatios(argc, argv);
}
