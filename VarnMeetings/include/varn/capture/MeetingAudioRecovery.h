// The audio a meeting kept on disk and what can be done with it: where it lives
// (<audioRoot>/<profile>/<meeting id>/{mic,system}/), whether a recovery of missing transcript
// should be offered, the file and position of a moment, re-transcription of the uncovered
// stretches through a caller's recogniser hook, the gap markers that the run resolves or opens,
// and the merge of its outcome into the meeting. Static operations without state; the file
// reads open and close their files per call, so every operation may run on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "varn/capture/CaptureRouteEvent.h"
#include "varn/capture/PauseCutter.h"
#include "varn/capture/TrackAudio.h"
#include "varn/core/MeetingPrivacyProfile.h"
#include "varn/meetings/Meeting.h"
#include "varn/meetings/TimelineMarker.h"
#include "varn/meetings/TranscriptSegment.h"
#include "varn/platform/Error.h"

namespace varn {

struct MeetingAudioRecovery {
    using Path = std::filesystem::path;

    // The track folders, in the order every per-track operation visits them.
    static constexpr std::array<std::string_view, 2> tracks{"mic", "system"};
    // Appended to a gap marker's detail once its text has been filled in from audio.
    static constexpr std::string_view recoveredSuffix = " · aus Audio nachgetragen";
    // Audio must reach this far past a crash-recovery gap for it to be worth recovering.
    static constexpr double minTail = 2.0;
    // The detail of the gap marker that the archive's crash recovery leaves.
    static constexpr std::string_view crashGapDetail = "wiederhergestellt";
    static constexpr std::string_view gapPrefix = "Text fehlt";
    static constexpr std::string_view failedReason = "Erkennung im Audio fehlgeschlagen";
    static constexpr std::string_view cancelledReason = "Nachtragen abgebrochen";

    // " · Mikrofon" or " · Systemton": the track inside gap-marker texts.
    static std::string gapLabel(CaptureRouteEvent::Track track);

    struct AudioSummary {
        bool hasAudio = false;
        double end = 0;  // meeting seconds at which the latest saved audio ends
        static AudioSummary none() { return {}; }
        bool operator==(const AudioSummary&) const = default;
    };

    class Failure : public Error {
    public:
        enum class Code { notOnDevice, noAudio, unsafeID };
        static Failure notOnDevice(MeetingPrivacyProfile profile);
        static Failure noAudio();
        static Failure unsafeID();

        Code code() const { return code_; }
        // The meeting's profile for notOnDevice; the text never names it.
        std::optional<MeetingPrivacyProfile> profile() const { return profile_; }
        bool operator==(const Failure& other) const {
            return code_ == other.code_ && profile_ == other.profile_;
        }

    private:
        Failure(Code code, std::optional<MeetingPrivacyProfile> profile);
        Code code_;
        std::optional<MeetingPrivacyProfile> profile_;
    };

    // A stretch of meeting time in seconds.
    struct Range {
        double start = 0;
        double end = 0;
        bool operator==(const Range&) const = default;
    };
    using TrackRanges = std::map<std::string, std::vector<Range>, std::less<>>;

    // What a re-transcription added, resolved and opened, for apply() and the user interface.
    struct Outcome {
        std::vector<TranscriptSegment> added{};
        std::vector<TimelineMarker> resolved{};
        std::vector<TimelineMarker> opened{};
        std::int64_t failedChunks = 0;
        double seconds = 0;  // length of every chunk read: silent, transcribed and failed
        bool cancelled = false;
        // The earliest device change on a track without sidecars: its audio's placement is
        // uncertain from there on.
        std::optional<double> uncertainAfter{};
    };

    // What a run leaves for the marker rules: per track name the processed, failed and
    // cancelled ranges and the track audio after the device-change cut.
    struct RunRecord {
        TrackRanges processed;
        TrackRanges failed;
        TrackRanges cancelled;
        std::map<std::string, TrackAudio, std::less<>> audio;
    };

    // Whether the caller's recogniser runs on this machine; profiles that keep everything local
    // refuse any other.
    enum class Recognition { onDevice, offDevice };
    // 16 kHz mono samples of one chunk in, recognised text out; throws to fail.
    using Transcribe = std::function<std::string(std::span<const std::int16_t>)>;
    using Progress = std::function<void(double)>;

    struct Location {
        Path url;
        double offset = 0;  // seconds from the first sample of the file's data
        bool operator==(const Location&) const = default;
    };

    // --- Saved audio (never fail) ---
    // audioRoot/<profile raw value>/<id>; the id is not checked here.
    static Path directory(const Meeting& meeting, const Path& audioRoot);
    // Per track, the regular files directly inside the track folder whose extension is exactly
    // "wav", by name. Both keys are always present; an unreadable folder gives an empty list.
    static std::map<std::string, std::vector<Path>, std::less<>> files(const Path& audioDirectory);
    // none for an unsafe id or when no track yields a span; unreadable tracks are skipped.
    static AudioSummary summary(const Meeting& meeting, const Path& audioRoot);
    static bool canRecover(const Meeting& meeting, const AudioSummary& audio);
    // A gap marker still waiting for text: "Text fehlt…" or "wiederhergestellt", not recovered.
    static bool isOpenGap(const TimelineMarker& marker);
    // The file and position that hold meeting time `t` on track "mic" or "system".
    static std::optional<Location> locate(const Meeting& meeting, std::string_view track, double t,
                                          const Path& audioRoot);

    // --- Re-transcription ---
    // Fills the stretches of each track that have audio but no segment by calling `transcribe`
    // once per voiced chunk (calls never overlap). Throws Failure (unsafeID, notOnDevice,
    // noAudio: checked in this order before any audio is read) or FileError for a file that
    // cannot be read; a failing hook only fails its chunk. A stop request ends the run early
    // with `cancelled` set. The meeting is not changed.
    static Outcome retranscribe(const Meeting& meeting, const Path& audioRoot,
                                Recognition recognition, const PauseCutter& cutter,
                                const Progress& progress, const Transcribe& transcribe,
                                std::stop_token stop = {});

    // --- Gap markers and merge (pure, never fail) ---
    // The end of the stretch a "… bis mm:ss" or "… bis h:mm:ss" detail names, plus one second.
    static std::optional<double> gapEnd(std::string_view detail);
    // The parts of [a, b) that none of `ranges` covers.
    static std::vector<Range> uncovered(double a, double b, std::vector<Range> ranges);
    // Whether the run covers an open gap marker; `segments` are the meeting's and the new ones.
    static bool isResolved(const TimelineMarker& marker,
                           const std::vector<TranscriptSegment>& segments, const RunRecord& run);
    // The open gap markers of the meeting that the run covers, in order.
    static std::vector<TimelineMarker> resolvedMarkers(
        const std::vector<TimelineMarker>& markers, const std::vector<TranscriptSegment>& segments,
        const RunRecord& run);
    // The new gap markers for the failed ranges, then for the cancelled ranges.
    static std::vector<TimelineMarker> openedMarkers(const std::vector<TimelineMarker>& markers,
                                                     const std::vector<TimelineMarker>& resolved,
                                                     const RunRecord& run);
    // The meeting with the new segments (unique ids, time order), the new gap markers and the
    // resolved markers marked as recovered.
    static Meeting apply(const Outcome& outcome, const Meeting& meeting);
};

}  // namespace varn
