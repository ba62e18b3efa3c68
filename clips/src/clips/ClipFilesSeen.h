// What a store's listing found of one package's files besides its manifest (ClipPackage::
// loadedManifest): the seal it verified, the lock mark and the transcript file's identity. The
// checks of an agent tool in the same call take them as found (ClipProfileSeal::Reading::
// asListed), so a listed package costs one stat per file it relies on. Their decisions depend on
// nothing else, so each is made once per package object and kept with these facts: a listing
// that finds the files unchanged gives the same object again. Shared by the packages that carry
// it; the facts never change after the listing, the kept decisions are guarded by a mutex; any
// thread.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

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

    // The same facts (the kept decisions take no part).
    bool sameAs(const ClipFilesSeen& other) const {
        return seal == other.seal && lockMarked == other.lockMarked &&
               transcript == other.transcript && transcriptSeen == other.transcriptSeen;
    }

    // A decision as listed (the denial text, or none when allowed), by destination and by the
    // set of bound files checked (bit i: ClipProfileSeal::boundFiles[i]).
    using Decision = std::optional<std::string>;
    static constexpr std::size_t kDestinations = 7;
    static constexpr std::size_t kFileSets = 4;
    mutable std::mutex decisionsLock;
    mutable std::array<std::optional<Decision>, kDestinations * kFileSets> decisions{};
};

}  // namespace varn
