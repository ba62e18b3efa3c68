// How the store and the profile seal write a package's files: atomically and readable by the
// owner alone, since manifests, transcripts, seals and locks tell what a clip holds.
#pragma once

#include "varn/platform/Files.h"

namespace varn::detail {

inline files::AtomicWriteOptions privateFileWrite() {
    files::AtomicWriteOptions options;
    options.mode = files::kPrivateFileMode;
    return options;
}

}  // namespace varn::detail
