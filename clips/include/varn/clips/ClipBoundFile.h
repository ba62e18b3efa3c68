// One of the package files a profile seal binds (the video), opened once and checked against
// the seal through that open file (ClipProfileSeal::openBound), so that what is read from it
// afterwards is what was checked: a file put in its place by rename is never read, and a write
// into the open file itself shows as a changed identity. A file whose change time was too
// recent to tell every later write (FileIdentity::settledAt) is held as a private copy in memory
// that cannot change at all. Readers that take only paths open it again through
// `reopenPath`.
//
// Owns its descriptor (closed on exec, so a child gets it only when it is handed on); move-only.
// One thread at a time.
#pragma once

#include <filesystem>
#include <optional>

#include "varn/clips/FileIdentity.h"
#include "varn/platform/Files.h"

namespace varn {

class ClipBoundFile {
public:
    // No file: the seal knows the file as absent, or it could not be held.
    ClipBoundFile() = default;
    // The file as opened, with the identity it had when it was checked.
    ClipBoundFile(files::UniqueFd descriptor, FileIdentity identity);
    // A private copy that cannot change.
    static ClipBoundFile copy(files::UniqueFd descriptor);

    explicit operator bool() const { return static_cast<bool>(descriptor_); }
    // -1 without a file.
    int descriptor() const { return descriptor_.get(); }
    // A path that opens this very file again; empty without a file.
    std::filesystem::path reopenPath() const;
    // Whether the file still holds what it held when it was checked: a copy always does, the
    // file as opened while its identity (change time included) is the same. True without a
    // file. Never throws.
    bool unchanged() const;

private:
    files::UniqueFd descriptor_;
    // No value for a copy.
    std::optional<FileIdentity> identity_;
};

}  // namespace varn
