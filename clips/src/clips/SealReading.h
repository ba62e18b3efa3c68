// The seal reads that the store's listing makes with what it has examined already: a seal
// verified for a file whose identity was just taken, and the print of the seal key the seals of a
// listing were verified under. Shared by ClipProfileSeal and ClipStore only; any thread.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "varn/clips/ClipProfileSeal.h"
#include "varn/clips/FileIdentity.h"
#include "varn/platform/Bytes.h"

namespace varn {
class ClipStore;
}

namespace varn::detail {

// ClipProfileSeal::verifiedSeal with the identity `seen` of `profile.seal` taken before (no
// value: there was no file to stat). Null on any failure.
std::shared_ptr<const ClipProfileSeal::Seal> verifiedSealSeen(
    std::string_view id, const ClipProfileSeal::Path& folder, const ClipStore& store,
    const std::optional<FileIdentity>& seen);

// The SHA-256 of the seal key of the store's journal key at this moment; no value without a key.
std::optional<Bytes> sealKeyPrint(const ClipStore& store);

}  // namespace varn::detail
