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
#include "varn/testing/ClipFixtures.h"
#include "varn/testing/Sandbox.h"
#include "varn/testing/TestKeys.h"

namespace varn::testing {

class ClipStoreTestBase : public SandboxTest {
protected:
    static constexpr const char* kID = kClipID;
    static constexpr const char* kOtherID = kOtherClipID;

    void SetUp() override {
        SandboxTest::SetUp();
        keys = freshKey();
        store = std::make_unique<ClipStore>(root() / "lib" / "Clips", keys);
    }

    static ClipManifest manifest(std::string id, MeetingPrivacyProfile profile,
                                 Timestamp createdAt = kClipCreated) {
        return clipManifest(std::move(id), profile, createdAt);
    }

    // A finished package made the way the recorder makes one: partial, video, finalize.
    ClipPackage finished(std::string id, MeetingPrivacyProfile profile,
                         Timestamp createdAt = kClipCreated) const {
        return finishedClip(*store, manifest(std::move(id), profile, createdAt));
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
