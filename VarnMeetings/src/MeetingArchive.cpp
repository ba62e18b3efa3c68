#include "varn/meetings/MeetingArchive.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string_view>
#include <system_error>

#include "varn/core/MeetingID.h"
#include "varn/core/VarnHome.h"
#include "varn/platform/Files.h"
#include "varn/platform/Text.h"

namespace varn {

namespace {

struct FileName {
    std::string stem;
    std::string extension;  // empty when the name has no "."
};

FileName split(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return {name, {}};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

// Names in the folder that may hold a meeting: not hidden, extension exactly "sealed" or
// "json". No value when the folder cannot be listed.
std::optional<std::vector<std::string>> meetingFileNames(const std::filesystem::path& dir) {
    std::error_code error;
    std::filesystem::directory_iterator it(dir, error);
    if (error) return std::nullopt;
    std::vector<std::string> names;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) return std::nullopt;
        std::string name = it->path().filename().string();
        if (name.empty() || name.front() == '.') continue;
        const std::string extension = split(name).extension;
        if (extension == MeetingArchive::sealedExtension ||
            extension == MeetingArchive::legacyExtension) {
            names.push_back(std::move(name));
        }
    }
    if (error) return std::nullopt;
    return names;
}

// Attributes of a file (following links); throws FileError with the errno of stat.
void requireAttributes(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throwFileError(path, "stat");
}

enum class Presence { present, missing, failed };

Presence presence(const std::filesystem::path& path) {
    try {
        requireAttributes(path);
        return Presence::present;
    } catch (const FileError& error) {
        return isFileNotFound(error) ? Presence::missing : Presence::failed;
    }
}

std::string describeUnreadableFile(const std::filesystem::path& path) {
    return "Meeting-Datei nicht lesbar: " + path.string();
}

}  // namespace

MeetingArchive::Failure::Failure(Code code, Path path)
    : Error(describeUnreadableFile(path)), code_(code), path_(std::move(path)) {}

MeetingArchive::MeetingArchive(Path dir, std::shared_ptr<const JournalKeyStore> keys,
                               const FileSystem& files)
    : dir_(std::move(dir)), cipher_(std::move(keys)), files_(&files) {}

MeetingArchive::Path MeetingArchive::defaultDirectory() {
    return VarnHome::url() / "data" / "meetings";
}

MeetingArchive::Path MeetingArchive::url(std::string_view id) const {
    return dir_ / (std::string(id) + "." + std::string(sealedExtension));
}

MeetingArchive::Path MeetingArchive::legacyURL(std::string_view id) const {
    return dir_ / (std::string(id) + "." + std::string(legacyExtension));
}

Expected<Meeting, MeetingArchive::Unreadable> MeetingArchive::read(const Path& file) const {
    std::string bytes;
    try {
        // Bounded, and never blocked by a FIFO or flooded by a device standing in for a file:
        // one such file in a shared folder must not stall every later request.
        bytes = files_->readRegularFile(file);
    } catch (...) {
        return Unexpected(Unreadable::file);
    }
    const FileName name = split(file.filename().string());
    // The decoder reads the opened bytes where they lie: a copy into a string would cost
    // as much as the decryption itself for a long meeting.
    Bytes opened;
    std::string_view plaintext = bytes;
    if (name.extension == sealedExtension) {
        try {
            // The stem is the authenticated id: a file sealed for another meeting fails here.
            opened = cipher_.open(bytes, name.stem);
        } catch (const JournalCipher::Failure& failure) {
            return Unexpected(failure.code() == JournalCipher::Failure::Code::notSealed
                                  ? Unreadable::notAMeeting
                                  : Unreadable::notOpened);
        } catch (...) {
            return Unexpected(Unreadable::notOpened);
        }
        plaintext = {reinterpret_cast<const char*>(opened.data()), opened.size()};
    } else if (JournalCipher::isSealed(bytes)) {
        // Sealed bytes under a legacy name are refused rather than read as plain JSON.
        return Unexpected(Unreadable::notAMeeting);
    }
    try {
        Meeting meeting = decoder().decodeMeeting(plaintext);
        if (!text::nfcEqual(meeting.id, name.stem)) return Unexpected(Unreadable::notAMeeting);
        return meeting;
    } catch (...) {
        return Unexpected(Unreadable::notAMeeting);
    }
}

std::optional<Meeting> MeetingArchive::readFile(const Path& file) const {
    Expected<Meeting, Unreadable> meeting = read(file);
    if (!meeting) return std::nullopt;
    return std::move(*meeting);
}

bool MeetingArchive::save(const Meeting& meeting) const {
    if (!MeetingID::isSafe(meeting.id)) return false;
    Bytes sealed;
    try {
        sealed = cipher_.seal(encoder().encode(meeting), meeting.id);
    } catch (...) {
        return false;
    }
    try {
        std::error_code error;
        // Only a new folder gets the private mode and the mark that keeps it out of backups
        // (best effort); an existing one keeps its own.
        if (!std::filesystem::exists(dir_, error)) {
            files::createDirectories(dir_, files::kPrivateFolderMode);
            (void)files::excludeFromBackup(dir_);
        }
        // A unique temporary name: two writers of one meeting never share a file, and a
        // planted link cannot redirect the write (O_CREAT|O_EXCL|O_NOFOLLOW).
        files::writeAtomically(url(meeting.id), sealed,
                               {.mode = files::kPrivateFileMode,
                                .temporaryName = {},
                                .replace = true,
                                .durable = true});
    } catch (...) {
        return false;
    }
    try {
        files::removeFile(legacyURL(meeting.id));
    } catch (...) {
        // The sealed file wins on every read; a stale legacy file does no harm.
    }
    return true;
}

MeetingArchive::LoadResult MeetingArchive::loadAll() const {
    LoadResult result;
    const auto names = meetingFileNames(dir_);
    if (!names) return result;
    std::set<std::string> stems;
    for (const std::string& name : *names)
        stems.insert(split(name).stem);

    for (const std::string& stem : stems) {
        Path candidate = url(stem);
        switch (presence(candidate)) {
            case Presence::present:
                break;
            case Presence::missing:
                candidate = legacyURL(stem);
                break;
            case Presence::failed:
                // Never fall back to the legacy file: it may be older than the sealed one.
                result.unreadable.push_back(candidate.filename().string());
                continue;
        }
        auto meeting = readFile(candidate);
        if (!meeting || !MeetingID::isSafe(meeting->id)) {
            result.unreadable.push_back(candidate.filename().string());
            continue;
        }
        result.meetings.push_back(std::move(*meeting));
    }
    std::stable_sort(result.meetings.begin(), result.meetings.end(),
                     [](const Meeting& a, const Meeting& b) { return a.startedAt > b.startedAt; });
    std::sort(result.unreadable.begin(), result.unreadable.end(), text::NFCLess{});
    return result;
}

std::optional<Meeting> MeetingArchive::loadMeeting(std::string_view id) const {
    if (!MeetingID::isSafe(id)) return std::nullopt;
    Path candidate = url(id);
    try {
        requireAttributes(candidate);
    } catch (const FileError& error) {
        if (!isFileNotFound(error)) throw;
        candidate = legacyURL(id);
        try {
            requireAttributes(candidate);
        } catch (const FileError& legacyError) {
            if (isFileNotFound(legacyError)) return std::nullopt;
            throw;
        }
    }
    auto meeting = readFile(candidate);
    if (!meeting) throw Failure(Failure::Code::fileReadCorruptFile, candidate);
    return meeting;
}

std::optional<Meeting> MeetingArchive::meeting(std::string_view id) const {
    try {
        return loadMeeting(id);
    } catch (...) {
        return std::nullopt;
    }
}

void MeetingArchive::remove(std::string_view id) const {
    // An unsafe id could name a path outside the folder: report it as absent, touch nothing.
    if (!MeetingID::isSafe(id)) throw FileError(ENOENT, Path(), "remove");
    files::removeFile(url(id));
    files::removeFile(legacyURL(id));
}

void MeetingArchive::delete_(std::string_view id) const {
    try {
        remove(id);
    } catch (...) {
    }
}

int MeetingArchive::migrateLegacy() const {
    const auto names = meetingFileNames(dir_);
    if (!names) return 0;
    int migrated = 0;
    for (const std::string& name : *names) {
        const FileName parts = split(name);
        if (parts.extension != legacyExtension) continue;
        // A sealed file of the stem, or one that cannot be examined, keeps the legacy file.
        if (presence(url(parts.stem)) != Presence::missing) continue;
        const auto meeting = readFile(legacyURL(parts.stem));
        if (!meeting || !MeetingID::isSafe(meeting->id)) continue;
        try {
            const Bytes sealed = cipher_.seal(encoder().encode(*meeting), meeting->id);
            // Never replaces: a save of the same id running meanwhile wins.
            files::writeAtomically(url(meeting->id), sealed,
                                   {.mode = files::kPrivateFileMode,
                                    .temporaryName = {},
                                    .replace = false,
                                    .durable = true});
        } catch (...) {
            continue;
        }
        try {
            files::removeFile(legacyURL(parts.stem));
        } catch (...) {
        }
        ++migrated;
    }
    return migrated;
}

std::vector<Meeting> MeetingArchive::recover(std::optional<std::string_view> except) const {
    std::vector<Meeting> recovered;
    for (Meeting& meeting : loadAll().meetings) {
        if (meeting.endedAt) continue;
        if (except && text::nfcEqual(meeting.id, *except)) continue;
        double segmentEnd = 0;
        if (!meeting.segments.empty()) {
            segmentEnd = meeting.segments.front().t1;
            for (const TranscriptSegment& segment : meeting.segments) {
                segmentEnd = std::max(segmentEnd, segment.t1);
            }
        }
        double noteEnd = 0;
        if (!meeting.notes.empty()) {
            noteEnd =
                meeting.notes.front().editedAtOffset.value_or(meeting.notes.front().typedAtOffset);
            for (const MeetingNote& note : meeting.notes) {
                noteEnd = std::max(noteEnd, note.editedAtOffset.value_or(note.typedAtOffset));
            }
        }
        const double offset = std::max(segmentEnd, noteEnd);
        meeting.endedAt = meeting.startedAt + offset;
        meeting.markers.emplace_back(TimelineMarker::Kind::gap, offset,
                                     std::string(recoveredMarker));
        if (save(meeting)) recovered.push_back(std::move(meeting));
    }
    return recovered;
}

bool MeetingArchive::isRecovered(const Meeting& meeting) {
    return std::any_of(meeting.markers.begin(), meeting.markers.end(),
                       [](const TimelineMarker& marker) {
                           return marker.kind == TimelineMarker::Kind::gap &&
                                  text::startsWith(text::nfc(marker.detail), recoveredMarker);
                       });
}

}  // namespace varn
