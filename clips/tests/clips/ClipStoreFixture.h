// A clip library in the test's own folder with an in-memory journal key, and small helpers
// that make manifests and packages for the store, seal and package tests.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include "varn/clips/ClipJSONCoder.h"
#include "varn/clips/ClipManifest.h"
#include "varn/clips/ClipStore.h"
#include "varn/core/JournalKeyStore.h"
#include "varn/platform/Crypto.h"
#include "varn/testing/Sandbox.h"

namespace varn::testing {

class ClipStoreTestBase : public SandboxTest {
protected:
    static constexpr char kID[] = "6F9619FF-8B86-4D01-B42D-00C04FC964FF";
    static constexpr char kOtherID[] = "0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9";

    void SetUp() override {
        SandboxTest::SetUp();
        keys = std::make_shared<InMemoryJournalKey>(crypto::randomKey());
        store = std::make_unique<ClipStore>(root() / "lib" / "Clips", keys);
    }

    static ClipManifest manifest(std::string id, MeetingPrivacyProfile profile,
                                 Timestamp createdAt = 1740821400) {
        return ClipManifest({
            .id = std::move(id),
            .createdAt = createdAt,
            .duration = 10,
            .pixelWidth = 1280,
            .pixelHeight = 720,
            .fps = 30,
            .source = ClipSource::Display{.displayID = 1},
            .audio = {.microphone = true, .systemAudio = false},
            .profile = profile,
            .state = ClipState::ready(),
            .transcript = ClipTranscriptState::none,
            .autoZoomOnClick = false,
            .studioStyle = ClipStudioStyle::original,
        });
    }

    // A finished package made the way the recorder makes one: partial, video, finalize.
    ClipPackage finished(std::string id, MeetingPrivacyProfile profile,
                         Timestamp createdAt = 1740821400) const {
        const auto partial = store->makePartial(id, profile);
        writeFile(partial / "clip.mp4", "video " + id);
        return store->finalize(partial, manifest(id, profile, createdAt));
    }

    static mode_t modeOf(const Path& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return 0;
        return st.st_mode & 07777;
    }

    Path packagePath(const std::string& id) const { return store->root() / (id + ".varnclip"); }

    std::shared_ptr<InMemoryJournalKey> keys;
    std::unique_ptr<ClipStore> store;
};

}  // namespace varn::testing
