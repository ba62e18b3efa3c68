// A server that has answered before (its store remembers what it verified, and finds one clip
// without listing the library) gives the very replies of a server that reads everything anew
// and searches the full list, at every step of a library that changes between calls: a clip
// made local-only, a seal broken, a transcript and a video edited in place with size and
// modification time kept, a transcript saved again.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AgentTestSupport.h"
#include "varn/agent/MCPServer.h"
#include "varn/clips/ClipStore.h"
#include "varn/core/JournalKeyStore.h"
#include "varn/platform/Crypto.h"
#include "varn/platform/ManualEnv.h"
#include "varn/platform/Text.h"
#include "varn/testing/ClipFixtures.h"
#include "varn/testing/Sandbox.h"
#include "varn/testing/TestKeys.h"

namespace varn {
namespace {

namespace fs = std::filesystem;

constexpr double kAnHour = 3600;

constexpr char kE[] = "22222222-3333-4444-8555-666666666666";
constexpr char kUnknown[] = "33333333-4444-4555-8666-777777777777";

class MCPServerClipMemoryTest : public testing::SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        keys_ = testing::freshKey();
        // An hour ahead: every file counts as settled, so the warm store remembers at once.
        env_ = std::make_shared<ManualEnv>(Clock::system().now() + kAnHour);
        warmStore_ =
            std::make_shared<ClipStore>(libraryRoot(), keys_, ClipStore::IdentitySource{}, *env_);
    }

    fs::path libraryRoot() const { return root() / "Clips"; }

    ClipPackage make(const std::string& id, MeetingPrivacyProfile profile, Timestamp createdAt,
                     const std::optional<std::string>& said) {
        ClipManifest::Fields fields = testing::clipFields(id, profile, createdAt);
        fields.markers = {
            {.time = 0.5, .kind = FrameMarker::Kind::pin, .point = {0.5, 0.5}, .quote = said}};
        fields.transcript = said ? ClipTranscriptState::ready : ClipTranscriptState::none;
        fields.title = "Angebot " + id.substr(0, 4);
        const ClipPackage package =
            testing::finishedClip(*warmStore_, ClipManifest(std::move(fields)));
        if (said) warmStore_->saveTranscript({{0, 1, *said}}, package);
        return package;
    }

    static MCPServer server(std::shared_ptr<ClipStore> store, bool lookup,
                            ProtectedContent content) {
        MCPServer::Config config;
        config.includeProtected = content;
        config.clips = [store] { return store->list(); };
        if (lookup) config.clip = [store](std::string_view id) { return store->listedPackage(id); };
        return MCPServer(std::move(config));
    }

    // Every clip tool reply that the library decides.
    static std::vector<Json> answers(MCPServer& server) {
        std::vector<std::pair<std::string, Json>> calls{
            {"varn_list_clips", Json::object()},
            {"varn_list_clips", {{"limit", 1}, {"profile", "privat"}}},
            {"varn_search_clips", {{"query", "angebot"}}},
            {"varn_search_clips", {{"query", "gesendet"}, {"fields", {"transcript", "marker"}}}},
        };
        for (const std::string& id :
             {std::string(kA), std::string(kB), std::string(kC), std::string(kD), std::string(kE),
              std::string(kUnknown), text::asciiLowercased(kC), std::string("kein-clip")}) {
            calls.emplace_back("varn_get_clip", Json{{"clip_id", id}});
            calls.emplace_back("varn_get_clip_frame", Json{{"clip_id", id}, {"timestamp_s", 0.5}});
        }
        std::vector<Json> out;
        for (const auto& [tool, arguments] : calls) {
            const Json request{{"jsonrpc", "2.0"},
                               {"id", 1},
                               {"method", "tools/call"},
                               {"params", {{"name", tool}, {"arguments", arguments}}}};
            const auto line = server.handle(request.dump());
            out.push_back(line ? *json::parse(*line) : Json());
        }
        return out;
    }

    // One byte changed in place, both times put back: only the change time moves.
    static void editInPlace(const fs::path& file, std::size_t offset) {
        varn::testing::editInPlace(file, offset);
    }

    fs::path package(const std::string& id) const { return libraryRoot() / (id + ".varnclip"); }

    std::shared_ptr<InMemoryJournalKey> keys_;
    std::shared_ptr<ManualEnv> env_;
    std::shared_ptr<ClipStore> warmStore_;
};

TEST_F(MCPServerClipMemoryTest, RepliesEqualThoseOfAServerThatReadsEverythingAnew) {
    make(kA, MeetingPrivacyProfile::privat, kDec9, "Angebot gesendet");
    make(kB, MeetingPrivacyProfile::privat, kDec9 - 60, "Angebot gesendet, zweiter Teil");
    const ClipPackage c = make(kC, MeetingPrivacyProfile::mireth, kDec9 - 120, "Angebot gesendet");
    make(kD, MeetingPrivacyProfile::privat, kDec9 - 180, std::nullopt);
    make(kE, MeetingPrivacyProfile::kunde, kDec9 - 240, "Angebot gesendet");

    struct Step {
        const char* name;
        std::function<void()> change;
        int total;  // clips listed without --include-protected afterwards
    };
    const std::vector<Step> steps{
        {"seeded", [] {}, 4},
        {"made local-only",
         [this] {
             ClipPackage local = *warmStore_->package(kA);
             local.manifest.profile = MeetingPrivacyProfile::kunde;
             warmStore_->update(local);
         },
         3},
        {"seal broken", [this] { editInPlace(package(kB) / "profile.seal", 40); }, 2},
        {"transcript edited", [this] { editInPlace(package(kC) / "transcript.json", 30); }, 1},
        {"video edited", [this] { editInPlace(package(kD) / "clip.mp4", 2); }, 1},
        {"transcript saved again",
         [this, &c] {
             warmStore_->saveTranscript({{0, 1, "Angebot neu gesendet"}}, c);
         },
         2},
    };
    MCPServer warmWithheld = server(warmStore_, true, ProtectedContent::withheld);
    MCPServer warmIncluded = server(warmStore_, true, ProtectedContent::included);
    answers(warmWithheld);
    answers(warmIncluded);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        for (const ProtectedContent content :
             {ProtectedContent::withheld, ProtectedContent::included}) {
            SCOPED_TRACE(content == ProtectedContent::withheld ? "withheld" : "included");
            MCPServer fresh =
                server(std::make_shared<ClipStore>(libraryRoot(), keys_), false, content);
            const std::vector<Json> expected = answers(fresh);
            const std::vector<Json> got =
                answers(content == ProtectedContent::withheld ? warmWithheld : warmIncluded);
            ASSERT_EQ(got.size(), expected.size());
            for (std::size_t i = 0; i < got.size(); ++i)
                EXPECT_EQ(got[i], expected[i]) << "call " << i;
            if (content == ProtectedContent::withheld) {
                EXPECT_EQ(got[0]["result"]["structuredContent"]["total"], step.total);
            }
        }
    }
}

}  // namespace
}  // namespace varn
