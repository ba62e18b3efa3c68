// One sealed file per meeting in one folder: `<id>.sealed` holds the meeting's JSON sealed with
// the journal cipher under the meeting id; legacy plain `<id>.json` files are still read and
// migrated. A plain copyable value without a lock: files only change by atomic rename, so a
// reader in any thread or process sees a whole old or a whole new file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varn/core/JournalCipher.h"
#include "varn/core/JournalKeyStore.h"
#include "varn/meetings/Meeting.h"
#include "varn/meetings/MeetingJSONCoder.h"
#include "varn/platform/Error.h"
#include "varn/platform/Expected.h"
#include "varn/platform/FileSystem.h"

namespace varn {

class MeetingArchive {
public:
    using Path = std::filesystem::path;

    // A file that exists but holds no readable meeting of its name (loadMeeting).
    class Failure : public Error {
    public:
        enum class Code { fileReadCorruptFile };
        Failure(Code code, Path path);
        Code code() const { return code_; }
        const Path& path() const { return path_; }

    private:
        Code code_;
        Path path_;
    };

    struct LoadResult {
        std::vector<Meeting> meetings;        // latest start first
        std::vector<std::string> unreadable;  // file names, ascending
    };

    static constexpr std::string_view sealedExtension = "sealed";
    static constexpr std::string_view legacyExtension = "json";
    // Detail of the gap marker that recovery appends.
    static constexpr std::string_view recoveredMarker = "wiederhergestellt";

    // Meeting files are read through `files`, the seam where a test's scripted file system
    // replaces or removes a file right after its read; it must outlive every copy.
    MeetingArchive(Path dir, std::shared_ptr<const JournalKeyStore> keys,
                   const FileSystem& files = FileSystem::system());

    // `data/meetings` under the data root.
    static Path defaultDirectory();

    // The one JSON coder of the folder's files (meetings and agent shares): ISO 8601 dates in
    // UTC at whole seconds, sorted keys, compact.
    static const MeetingJSONCoder& encoder() { return MeetingJSONCoder::iso8601(); }
    static const MeetingJSONCoder& decoder() { return MeetingJSONCoder::iso8601(); }

    const Path& dir() const { return dir_; }
    const JournalCipher& cipher() const { return cipher_; }
    const FileSystem& files() const { return *files_; }

    // dir/<id>.sealed and dir/<id>.json; the id is not checked.
    Path url(std::string_view id) const;
    Path legacyURL(std::string_view id) const;

    // Seals and writes `<id>.sealed` atomically and durably (mode 0600; the folder is created
    // with 0700 when missing), then deletes a legacy `<id>.json`. False for every failure,
    // leaving the previous file untouched and no temporary file behind. Concurrent saves of
    // one id are safe: each writes its own unique temporary file.
    [[nodiscard]] bool save(const Meeting& meeting) const;

    // Every readable meeting and the names of the files that hold none. Never fails.
    LoadResult loadAll() const;
    std::vector<Meeting> load() const { return loadAll().meetings; }

    // No value for an unsafe id or when neither file exists. Throws FileError for a failed
    // stat and Failure (fileReadCorruptFile, with the path) for an unreadable file.
    std::optional<Meeting> loadMeeting(std::string_view id) const;
    // loadMeeting with every error turned into no value.
    std::optional<Meeting> meeting(std::string_view id) const;

    // Deletes `<id>.sealed`, then `<id>.json`, where present. An unsafe id throws FileError
    // ENOENT with no path and touches nothing; a failed deletion throws FileError.
    void remove(std::string_view id) const;
    // remove with the error ignored (`delete` is a keyword).
    void delete_(std::string_view id) const;

    // Turns legacy files into sealed files without ever replacing an existing sealed file;
    // returns how many were migrated. Never throws.
    int migrateLegacy() const;

    // Closes meetings that were never ended (all but `except`): end = start + the latest
    // segment end or note time, plus a gap marker "wiederhergestellt". Returns the meetings
    // saved, latest start first. Never throws.
    std::vector<Meeting> recover(std::optional<std::string_view> except = std::nullopt) const;

    static bool isRecovered(const Meeting& meeting);

    // Reads one file as the folder's files are read: a sealed file is opened under its stem,
    // a legacy file must not hold sealed bytes, and the meeting's id must equal the stem.
    // Only a regular file of at most files::kMaxWholeFileBytes is read (a FIFO, a device or a
    // larger file is unreadable). No value for every failure.
    std::optional<Meeting> readFile(const Path& file) const;

    // Why a file holds no readable meeting: it cannot be read as a bounded regular file; it
    // is sealed but does not open (another key made it, no key is at hand, or it is damaged);
    // or its content (opened or plain) is no meeting of its name.
    enum class Unreadable { file, notOpened, notAMeeting };
    // readFile with the reason when there is no meeting.
    Expected<Meeting, Unreadable> read(const Path& file) const;

private:
    Path dir_;
    JournalCipher cipher_;
    const FileSystem* files_;
};

}  // namespace varn
