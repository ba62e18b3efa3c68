// The launcher's meeting tools read digests kept per stat-stamped file and decode only the one
// meeting a get or quote names. Their replies must equal, byte for byte, those of the full
// decode that every call made before: a server whose meetings callback decodes every shared
// file of the archive on every call, run over the same library and the same sequence of edits,
// revocations and protected meetings.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "AgentTestSupport.h"
#include "varn/agent/MCPLauncher.h"
#include "varn/agent/MCPServer.h"
#include "varn/core/JournalKeyStore.h"
#include "varn/meetings/AgentShareStore.h"
#include "varn/meetings/InMemoryMeetingSource.h"
#include "varn/meetings/MeetingArchive.h"
#include "varn/testing/MeetingFixtures.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

constexpr int kMeetings = 50;  // beyond the launcher's cache of 48

Meeting libraryMeeting(int index) {
    const Timestamp start = kDec9 + 3600.0 * index;
    Meeting out =
        testing::bareMeeting("m" + std::to_string(index), start, MeetingPrivacyProfile::privat,
                             "Runde " + std::to_string(index));
    out.endedAt = start + 1800;
    for (int s = 0; s < 8; ++s) {
        const bool microphone = s % 2 == 0;
        std::string text = "Wir prüfen das Angebot für die Straße, Punkt " + std::to_string(s);
        if (s == 5) text = "Die Kursgebühr liegt bei 50 Euro pro Stunde.";
        // The microphone repeats the other party's line: an echo that search leaves out.
        if (s == 6) text = "Die Kursgebühr liegt bei 50 Euro pro Stunde.";
        out.segments.push_back(testing::spoken(
            "s" + std::to_string(s), microphone ? AudioSource::microphone() : AudioSource::system(),
            testing::unnamedSpeaker(microphone ? "owner" : "them-1"),
            s * 5.0 + (s == 6 ? -4.9 : 0.0), s * 5.0 + 4.5, std::move(text)));
    }
    out.notes.emplace_back("n1", "KURSGEBÜHR klären, Müller fragen", 12);
    out.markers.emplace_back(TimelineMarker::Kind::highlight, 20, "Budget steht");
    if (index % 7 == 0)
        out.markers.emplace_back(TimelineMarker::Kind::gap, 30, "wiederhergestellt");
    return out;
}

std::string call(const std::string& name, const std::string& arguments) {
    return R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":")" + name +
           R"(","arguments":)" + arguments + "}}";
}

// Every request of one round: list, search and get/quote of newest, cached and evicted meetings.
std::vector<std::string> round() {
    std::vector<std::string> requests{
        call("varn_list_meetings", R"({"limit":200})"),
        call("varn_list_meetings", R"({"limit":5,"profile":"kunde"})"),
        call("varn_list_meetings", R"({"since":"2026-12-10T00:00:00Z","until":"2026-12-10"})"),
        call("varn_search_meetings", R"({"query":"Kursgebühr","limit":200})"),
        call("varn_search_meetings", R"({"query":"strasse angebot","limit":30})"),
        call("varn_search_meetings", R"({"query":"muller","fields":["note","title"]})"),
        call("varn_search_meetings", R"({"query":"budget","fields":["highlight"],"limit":3})"),
        call("varn_search_meetings", R"({"query":"runde 1","profile":"privat"})"),
        call("varn_search_meetings", R"({"query":"nirgends"})"),
    };
    for (const char* id : {"m49", "m25", "m0", "m7", "nope"}) {
        requests.push_back(call("varn_get_meeting", std::string(R"({"id":")") + id + R"("})"));
        requests.push_back(
            call("varn_quote", std::string(R"({"meeting_id":")") + id + R"(","segment_id":"s5"})"));
    }
    requests.push_back(call("varn_get_meeting", R"({"id":"m3","include_transcript":false})"));
    return requests;
}

class MeetingToolsLibraryTest : public testing::SandboxTest {
protected:
    // A library of shared meetings in a folder of its own.
    void seed(const std::string& name) {
        JournalKeyCache::processWide()->forget(KeychainJournalKey::defaultService,
                                               KeychainJournalKey::meetingsAccount);
        folder_ = root() / name;
        sharesFile_ = folder_ / "agent-shares.json";
        for (int i = 0; i < kMeetings; ++i) {
            ASSERT_TRUE(archive().save(libraryMeeting(i)));
            share(libraryMeeting(i));
        }
    }

    MeetingArchive archive() const {
        return MeetingArchive(
            folder_, std::make_shared<KeychainJournalKey>(KeychainJournalKey::defaultService,
                                                          KeychainJournalKey::meetingsAccount));
    }

    void share(const Meeting& meeting) {
        AgentShareStore store(sharesFile_);
        ASSERT_TRUE(store.share(meeting, kDec9).has_value());
    }

    // The launcher's server, and the reference: the same configuration whose tools read every
    // shared meeting fully decoded from the archive (a source held in memory over the same
    // shares). The reference decodes the whole archive
    // again after each change (`changed()`); between two changes the files stay as they are, so
    // one decode serves every request of a round.
    using Servers = std::pair<std::unique_ptr<MCPServer>, std::unique_ptr<MCPServer>>;
    Servers servers(ProtectedContent content) {
        std::vector<std::string> arguments{"--dir", folder_.string(), "--shares",
                                           sharesFile_.string()};
        if (content == ProtectedContent::included) arguments.push_back("--include-protected");
        MCPServer::Config fast = MCPLauncher::config(arguments);
        MCPServer::Config full = MCPLauncher::config(arguments);
        const MeetingArchive reference = archive();
        decoded_ = std::make_shared<std::optional<std::vector<Meeting>>>();
        full.meetings = std::make_shared<InMemoryMeetingSource>(
            InMemoryMeetingSource::Meetings([reference, decoded = decoded_] {
                if (!*decoded) *decoded = reference.loadAll().meetings;
                return **decoded;
            }),
            std::shared_ptr<AgentShareStore>(full.meetings, &full.meetings->shares()));
        return {std::make_unique<MCPServer>(std::move(fast)),
                std::make_unique<MCPServer>(std::move(full))};
    }

    // The archive changed: the reference decodes it anew at its next call.
    void changed() { decoded_->reset(); }

    std::filesystem::path folder_;
    std::filesystem::path sharesFile_;
    std::shared_ptr<std::optional<std::vector<Meeting>>> decoded_;
};

TEST_F(MeetingToolsLibraryTest, RepliesEqualTheFullDecodeAcrossEditsRevocationsAndProfiles) {
    struct Step {
        const char* what;
        std::function<void()> change;
    };
    const std::vector<Step> steps{
        {"unchanged library", [] {}},
        {"again, served from memory", [] {}},
        {"edited title, notes and transcript",
         [&] {
             Meeting m = libraryMeeting(5);
             m.title = "Kursgebühr neu verhandelt";
             m.segments[5].text = "Die Gebühr steigt.";
             ASSERT_TRUE(archive().save(m));
             Meeting n = libraryMeeting(48);
             n.notes.emplace_back("n2", "Kursgebühr bezahlt", 40);
             ASSERT_TRUE(archive().save(n));
         }},
        {"revoked shares",
         [&] {
             AgentShareStore store(sharesFile_);
             ASSERT_TRUE(store.revoke("m49", kDec9 + 10));
             ASSERT_TRUE(store.revoke("m0", kDec9 + 10));
         }},
        {"protected profiles",
         [&] {
             Meeting m = libraryMeeting(25);
             ASSERT_TRUE(m.changeProfile(MeetingPrivacyProfile::kunde));
             ASSERT_TRUE(archive().save(m));
             Meeting n = libraryMeeting(7);
             ASSERT_TRUE(n.changeProfile(MeetingPrivacyProfile::plenth));
             ASSERT_TRUE(archive().save(n));
         }},
        {"removed, damaged and added files",
         [&] {
             archive().remove("m3");
             testing::writeFile(folder_ / "m4.sealed", "kaputt");
             const Meeting added = libraryMeeting(kMeetings);
             ASSERT_TRUE(archive().save(added));
             share(added);
         }},
        {"shared again", [&] { share(libraryMeeting(49)); }},
    };
    for (const ProtectedContent content :
         {ProtectedContent::withheld, ProtectedContent::included}) {
        seed(content == ProtectedContent::withheld ? "withheld" : "included");
        auto [fast, full] = servers(content);
        for (const Step& step : steps) {
            step.change();
            changed();
            for (const std::string& request : round()) {
                // The reference answers first: a revision it raises is the one both report.
                const auto expected = full->handle(request);
                const auto actual = fast->handle(request);
                ASSERT_TRUE(expected.has_value());
                EXPECT_EQ(actual, expected) << step.what << ": " << request;
            }
        }
    }
}

}  // namespace
}  // namespace varn
