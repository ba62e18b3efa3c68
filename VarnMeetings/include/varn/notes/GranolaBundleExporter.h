// Writes one meeting with its notes summary as a bundle folder in the export layout of an
// outside meeting-notes app: note.json (the meeting in that app's note shape with an extension
// object of ours), transcript.json and the markdown files. A bundle is built in a hidden
// temporary folder and swapped in by renames, so readers see the old bundle or the new one;
// an unchanged meeting leaves its bundle untouched. Nothing is ever written into that app's own
// source folder. Meeting cleanup finds and removes a meeting's bundles with exportURLs and
// removeExport.
// A namespace of static operations without state or locks; each call runs on the caller's
// thread. Two exports of one meeting into one folder at the same time are not coordinated.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "varn/meetings/Meeting.h"
#include "varn/meetings/MeetingSummary.h"
#include "varn/platform/Env.h"
#include "varn/platform/Error.h"
#include "varn/platform/Files.h"
#include "varn/platform/Json.h"
#include "varn/platform/Time.h"

namespace varn {

class GranolaBundleExporter {
public:
    GranolaBundleExporter() = delete;

    using Path = files::Path;

    // Names this system as the source in note.json and the markdown front matter.
    static constexpr std::string_view sourceName = "varn-meetings";
    // The longest slug in a bundle folder's name, in characters.
    static constexpr std::size_t kMaxSlugLength = 80;
    // The longest file name the file systems take, in bytes; the slug is cut to keep the
    // folder name within it.
    static constexpr std::size_t kMaxFolderNameBytes = 255;

    // What an export did, with the bundle folder's URL after it.
    struct Outcome {
        enum class Kind {
            written,    // no earlier bundle: a new folder was created
            replaced,   // an earlier bundle was replaced (also when only its name changed)
            unchanged,  // same content revision and folder name: nothing was written
        };
        Kind kind;
        Path url;

        static Outcome written(Path url) { return {Kind::written, std::move(url)}; }
        static Outcome replaced(Path url) { return {Kind::replaced, std::move(url)}; }
        static Outcome unchanged(Path url) { return {Kind::unchanged, std::move(url)}; }
        bool operator==(const Outcome&) const = default;
    };

    // The exporter's own failure; it carries no user text.
    class ExportError : public Error {
    public:
        enum class Code {
            refusingGranolaFolder,  // text: the target folder's path
            writeFailed,            // text: the unsafe meeting id, or the file's name
        };
        ExportError(Code code, std::string text);
        static ExportError refusingGranolaFolder(std::string path) {
            return {Code::refusingGranolaFolder, std::move(path)};
        }
        static ExportError writeFailed(std::string text) {
            return {Code::writeFailed, std::move(text)};
        }
        Code code() const { return code_; }
        const std::string& text() const { return text_; }
        bool operator==(const ExportError& other) const {
            return code_ == other.code_ && text_ == other.text_;
        }

    private:
        Code code_;
        std::string text_;
    };

    // Writes or refreshes the meeting's bundle in `to` (created with its parents when missing).
    // The export time becomes `updated_at` and plays no part in the content revision. The
    // earlier note.json is read, the bundle files are created and the folders renamed through
    // the Env's file system.
    // Throws ExportError, FileError for the folder operations and JsonError for a value that
    // cannot be serialised. A failure while writing files leaves any earlier bundle as it was.
    static Outcome export_(const Meeting& meeting, const MeetingSummary& summary, const Path& to,
                           Timestamp exportedAt, const Env& env = Env::system());

    // The note object of note.json for the meeting as given (the export passes its echo-marked
    // copy). Never fails; a non-finite number in it fails only its serialisation.
    static Json noteDictionary(const Meeting& meeting, const MeetingSummary& summary,
                               Timestamp exportedAt);
    // The transcript entries of the note object, keys in the order written to transcript.json.
    static OrderedJson transcriptEntries(const Meeting& meeting);
    // The summary markdown (see GranolaBundleMarkdown).
    static std::string summaryMarkdown(const MeetingSummary& summary, const Meeting& meeting);

    // The folder-name slug of a title: lower case, characters that file systems or the outside
    // app refuse and every white-space run become one "-", control characters dropped, at most
    // `maxLength` characters and `maxBytes` bytes (cut between characters), "untitled" when
    // nothing is left or the pattern engine gives up on the title.
    static std::string slugify(std::string_view text, std::size_t maxLength,
                               std::size_t maxBytes = kMaxFolderNameBytes);
    // The bundle folder's name: date, " - ", slug, " -- " and the export identifier.
    static std::string folderName(std::string_view date, std::string_view title,
                                  std::string_view exportID);
    // Whether the folder (links resolved, any letter case) lies in the outside app's own source
    // folder, a path containing "/sources/granola". Never fails.
    static bool isGranolaFolder(const Path& folder);

    // The meeting's bundle folders in `in`, in name order: empty for an unsafe id, the outside
    // app's folder or a missing folder. Throws FileError when the folder cannot be listed.
    static std::vector<Path> exportURLs(std::string_view meetingID, const Path& in);
    // Removes every folder exportURLs finds (a link is removed, never followed) and the
    // meeting's hidden temporary and parked folders a failed export left behind; returns how
    // many bundle folders there were. The first failed removal throws FileError at once.
    [[nodiscard]] static std::size_t removeExport(std::string_view meetingID, const Path& from);

    // --- Building blocks ---
    // UTC ISO 8601 with milliseconds, the time rounded to whole milliseconds first.
    static std::string isoTimestamp(Timestamp time);
    // "Mikrofon" for "owner", "Speaker N" for "system-N", "Raum N" for "room-N", else the id.
    static std::string speakerLabel(std::string_view speakerID);
    // Lower-case hexadecimal SHA-256 over the segments, the notes, the title, the profile and
    // the summary markdown.
    static std::string contentRevision(const Meeting& meeting, std::string_view summaryMarkdown);
    // Each byte of a digest as two lower-case hexadecimal digits, in order.
    static std::vector<std::string> hexByteStrings(const std::vector<std::uint8_t>& digest);
    // "vm_" followed by the meeting id.
    static std::string exportIdentifier(std::string_view meetingID);
};

}  // namespace varn
