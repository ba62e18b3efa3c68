// What a store's listing found of one package's files besides its manifest (ClipPackage::
// loadedManifest): the seal it verified, the lock mark and the transcript file's identity. The
// checks of an agent tool in the same call take them as found (ClipProfileSeal::Reading::
// asListed), so a listed package costs one stat per file it relies on. A plain value, shared by
// the packages that carry it; any thread.
#pragma once

#include <memory>
#include <optional>

#include "varn/clips/ClipProfileSeal.h"
#include "varn/clips/FileIdentity.h"

namespace varn {

struct ClipFilesSeen {
    // Verified under the store's seal key for the folder's UUID; null when none verified.
    std::shared_ptr<const ClipProfileSeal::Seal> seal;
    bool lockMarked = false;
    // The identity of `transcript.json`; no value when there was none.
    std::optional<FileIdentity> transcript;
    // False when the transcript could not be examined (a failed stat other than absence): the
    // checks examine it again.
    bool transcriptSeen = true;

    bool operator==(const ClipFilesSeen& other) const {
        return seal == other.seal && lockMarked == other.lockMarked &&
               transcript == other.transcript && transcriptSeen == other.transcriptSeen;
    }
};

}  // namespace varn
