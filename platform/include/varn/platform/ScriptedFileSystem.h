// The file system of a test: the real calls, with the test's hooks around them. A hook `before`
// a call may throw a FileError to make the call fail as the system would (ENOSPC on a write,
// EXDEV on a rename); a hook `after` a call that succeeded may change the files (a meeting file
// replaced between its stat and its read). Hooks run on the calling thread, outside any lock of
// this object; setting them is thread-safe.
//
//   env->files().failOn(FileCall::write, "glossary.json", ENOSPC);
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "varn/platform/FileSystem.h"

namespace varn {

enum class FileCall { read, write, create, rename };

class ScriptedFileSystem final : public FileSystem {
public:
    // The call, and the path it names (a rename's source).
    using Hook = std::function<void(FileCall call, const Path& path)>;

    void before(Hook hook);
    void after(Hook hook);
    // Makes every `call` on a path whose file name is `fileName` fail with `error` (an errno).
    void failOn(FileCall call, std::string fileName, int error);
    // Removes every hook.
    void reset();

    std::string readRegularFile(const Path& path, files::FinalLink finalLink) const override;
    void writeAtomically(const Path& destination, std::string_view data,
                         const files::AtomicWriteOptions& options) const override;
    void createFile(const Path& path, std::string_view data, mode_t mode) const override;
    void renameNoReplace(const Path& from, const Path& to) const override;

private:
    void runBefore(FileCall call, const Path& path) const;
    void runAfter(FileCall call, const Path& path) const;

    mutable std::mutex mutex_;
    Hook before_;
    Hook after_;
};

}  // namespace varn
