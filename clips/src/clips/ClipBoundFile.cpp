/*
 * Keeps a file open together with the identity it was checked under, so it can be reopened through
 * its descriptor and later tested for changes.
 */
#include "varn/clips/ClipBoundFile.h"

#include <sys/stat.h>

namespace varn {

ClipBoundFile::ClipBoundFile(files::UniqueFd descriptor, FileIdentity identity)
    : descriptor_(std::move(descriptor)), identity_(identity) {}

ClipBoundFile ClipBoundFile::copy(files::UniqueFd descriptor) {
    ClipBoundFile out;
    out.descriptor_ = std::move(descriptor);
    return out;
}

std::filesystem::path ClipBoundFile::reopenPath() const {
    if (!descriptor_) return {};
    return files::descriptorPath(descriptor_.get());
}

bool ClipBoundFile::unchanged() const {
    // Without a descriptor or an identity there is nothing to compare, which counts as unchanged;
    // a failed fstat counts as changed.
    if (!descriptor_ || !identity_) return true;
    struct stat status {};
    if (::fstat(descriptor_.get(), &status) != 0) return false;
    return FileIdentity::of(status) == *identity_;
}

}  // namespace varn
