// The file system of a test: the real calls, with the test's hooks around them. A hook `before`
// a call may throw a FileError to make the call fail as the system would (ENOSPC on a write,
// EXDEV on a rename); a hook `after` a call that succeeded may change the files (a meeting file
// replaced between its stat and its read). Hooks run on the calling thread, outside any lock of
// this object; setting them is thread-safe. The change queues it makes are the kernel's, with the
// test's faults on top: lost events, a watch limit, a file system without events.
//
//   env->files().failOn(FileCall::write, "glossary.json", ENOSPC);
//   env->files().overflowChangeQueues();
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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
    // Every change queue made here loses what is queued at its next read and reports an
    // overflow instead, as the kernel does when its queue is full.
    void overflowChangeQueues();
    // Every change queue made here refuses more than `watches` watches with ENOSPC, as the
    // kernel does at the user's limit.
    void limitWatches(std::size_t watches);
    // Every folder lies on a file system whose changes are not reported (network, FUSE).
    void withoutChangeEvents();
    // Removes every hook and change fault.
    void reset();

    std::string readRegularFile(const Path& path, files::FinalLink finalLink) const override;
    void writeAtomically(const Path& destination, std::string_view data,
                         const files::AtomicWriteOptions& options) const override;
    void createFile(const Path& path, std::string_view data, mode_t mode) const override;
    void renameNoReplace(const Path& from, const Path& to) const override;
    std::unique_ptr<ChangeQueue> changeQueue() const override;

    // The change faults, shared with the queues made here.
    struct ChangeScript {
        std::mutex mutex;
        std::uint64_t overflows = 0;
        std::optional<std::size_t> watchLimit;
        bool eventless = false;
    };

private:
    void runBefore(FileCall call, const Path& path) const;
    void runAfter(FileCall call, const Path& path) const;

    mutable std::mutex mutex_;
    Hook before_;
    Hook after_;
    std::shared_ptr<ChangeScript> changes_ = std::make_shared<ChangeScript>();
};

}  // namespace varn
