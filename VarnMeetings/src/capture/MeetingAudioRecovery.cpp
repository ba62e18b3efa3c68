/*
 * Sends stretches of saved meeting audio that no transcript segment covers to a recogniser and
 * works out how the gap markers change. retranscribe builds each track's spans, subtracts the
 * segments and feeds the rest to the transcribe hook in chunks, noting stretches in a RunRecord as
 * processed, failed or cancelled. From that record resolvedMarkers picks the gaps now closed and
 * openedMarkers describes the new ones. The meeting itself stays unchanged until apply merges the
 * Outcome into a copy. Marker texts double as data: gapDetail writes times and track, which gapEnd
 * and trackOf read back.
 */
#include "varn/capture/MeetingAudioRecovery.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

#include "varn/core/MeetingID.h"
#include "varn/platform/Enum.h"
#include "varn/platform/Text.h"

namespace varn {

namespace {

using Range = MeetingAudioRecovery::Range;

constexpr double kRate = static_cast<double>(TrackAudio::rate);
// An uncovered stretch shorter than this is not worth a hook call.
constexpr double kMinGap = 1.0;
// Gaps are shrunk at each inner end, so speech that a segment already holds is not sent twice.
constexpr double kGapMargin = 0.3;
// Checked after the margins are taken off. A gap between two segments loses 0.6 s and so needs
// about 1.3 s to survive, while one at the start or end of the track loses 0.3 s and passes from
// 1.0 s.
constexpr double kMinShrunkGap = 0.7;
// Work items, remainders and marker stretches of at most this length are left alone.
constexpr double kMinStretch = 0.25;
// Chunks are never shorter than 100 ms.
constexpr std::int64_t kMinChunkSamples = 1600;
// A hole this long in the new text keeps a gap open.
constexpr double kMaxHole = 1.5;
// Failed or cancelled ranges this close together become one marker.
constexpr double kMergeDistance = 0.5;
// Has to stay equal to the word HotSwapTracker puts into its gap markers, or firstDeviceChange no
// longer finds them.
constexpr std::string_view kDeviceChangeWord = "Gerätewechsel";

// The same words as HotSwapTracker::name, because firstDeviceChange compares them with the start
// of its marker texts.
const std::string& trackWord(std::string_view track) {
    static const std::string microphone = "Mikrofon";
    static const std::string system = "Systemton";
    return track == "mic" ? microphone : system;
}

CaptureRouteEvent::Track routeTrack(std::string_view track) {
    return track == "mic" ? CaptureRouteEvent::Track::microphone : CaptureRouteEvent::Track::system;
}

// The track a gap-marker detail names by its label, if any.
std::optional<std::string_view> trackOf(std::string_view detail) {
    for (const std::string_view track : MeetingAudioRecovery::tracks)
        if (detail.find(MeetingAudioRecovery::gapLabel(routeTrack(track))) !=
            std::string_view::npos)
            return track;
    // Callers take a marker without a label as one that may concern either track.
    return std::nullopt;
}

bool belongsTo(const TranscriptSegment& segment, std::string_view track) {
    return track == "mic" ? segment.source.kind() == AudioSource::Kind::microphone
                          : segment.source.kind() == AudioSource::Kind::system;
}

std::vector<Range> segmentRanges(const std::vector<TranscriptSegment>& segments,
                                 std::string_view track) {
    std::vector<Range> ranges;
    for (const TranscriptSegment& segment : segments)
        if (belongsTo(segment, track)) ranges.push_back({segment.t0, segment.t1});
    return ranges;
}

// Takes the largest end instead of the last span's, and gives 0 for a track without spans.
double trackEnd(const TrackAudio& audio) {
    double end = 0;
    for (const TrackAudio::Span& span : audio.spans)
        end = std::max(end, span.end());
    return end;
}

const std::vector<Range>& rangesOf(const MeetingAudioRecovery::TrackRanges& ranges,
                                   std::string_view track) {
    // A static empty list, so the returned reference stays valid for a track without an entry.
    static const std::vector<Range> none;
    const auto found = ranges.find(track);
    return found == ranges.end() ? none : found->second;
}

// Time order that stays a strict order when a time is not a number (those go last).
bool earlier(double a, double b) {
    // A plain < would make such a time equal to every other one, which breaks the ordering that
    // stable_sort requires.
    if (std::isnan(a) || std::isnan(b)) return !std::isnan(a) && std::isnan(b);
    return a < b;
}

bool startsEarlier(const Range& a, const Range& b) {
    return earlier(a.start, b.start);
}

// Markers are recognised by their values. Comparing the times exactly works because the resolved
// list holds unaltered copies.
bool sameMarker(const TimelineMarker& a, const TimelineMarker& b) {
    return a.kind == b.kind && a.t == b.t && a.detail == b.detail;
}

// Whole seconds as "mm:ss" up to 59:59, else "h:mm:ss"; negative and unreadable times as 0.
std::string gapClockText(double seconds) {
    constexpr double kLargest = 1e15;
    const double whole = std::floor(seconds);
    // The clamp keeps the cast within long long, also for an infinite time. 3599.9 becomes "59:59"
    // and 3600 becomes "1:00:00".
    const auto s = static_cast<long long>(std::isnan(whole) ? 0 : std::clamp(whole, 0.0, kLargest));
    char text[64];
    if (s <= 3599)
        std::snprintf(text, sizeof text, "%02lld:%02lld", s / 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    return text;
}

// A microphone range from 65.4 to 130.9 reads " von 01:05 bis 02:10 · Mikrofon" after the prefix,
// followed by the reason in brackets. gapEnd depends on " bis " and trackOf on the label, so a
// change of wording has to be made there too.
std::string gapDetail(const Range& range, std::string_view track, std::string_view reason) {
    std::string detail(MeetingAudioRecovery::gapPrefix);
    detail += " von " + gapClockText(range.start) + " bis " + gapClockText(range.end);
    detail += MeetingAudioRecovery::gapLabel(routeTrack(track));
    detail += " (";
    detail += reason;
    detail += ")";
    return detail;
}

// Where an open gap ends for the blocking rule: a crash gap never ends.
double blockedEnd(const TimelineMarker& gap) {
    if (gap.detail == MeetingAudioRecovery::crashGapDetail)
        return std::numeric_limits<double>::infinity();
    // A gap whose text holds no readable end counts as one second long.
    return MeetingAudioRecovery::gapEnd(gap.detail).value_or(gap.t + 1);
}

// Turns ranges into gap markers per track: sort, merge near neighbours, then cut out what a gap
// that is still open already covers. Failures at 10–20 and 20.3–30 merge into 10–30, and an open
// gap from 25 to 41 leaves one new marker from 10 to 25.
std::vector<TimelineMarker> gapMarkers(const MeetingAudioRecovery::TrackRanges& ranges,
                                       const std::vector<TimelineMarker>& stillOpen,
                                       std::string_view reason) {
    std::vector<TimelineMarker> markers;
    for (const std::string_view track : MeetingAudioRecovery::tracks) {
        std::vector<Range> sorted = rangesOf(ranges, track);
        std::stable_sort(sorted.begin(), sorted.end(), startsEarlier);
        std::vector<Range> merged;
        for (const Range& range : sorted) {
            if (!merged.empty() && range.start < merged.back().end + kMergeDistance)
                merged.back().end = std::max(merged.back().end, range.end);
            else
                merged.push_back(range);
        }
        std::vector<Range> blocked;
        for (const TimelineMarker& gap : stillOpen) {
            const auto concerns = trackOf(gap.detail);
            // A gap that names no track blocks both.
            if (!concerns || *concerns == track) blocked.push_back({gap.t, blockedEnd(gap)});
        }
        for (const Range& range : merged)
            for (const Range& part :
                 MeetingAudioRecovery::uncovered(range.start, range.end, blocked))
                if (part.end - part.start > kMinStretch)
                    markers.emplace_back(TimelineMarker::Kind::gap, part.start,
                                         gapDetail(part, track, reason));
    }
    return markers;
}

// The earliest device change of a track: its route changes and its device-change gaps.
std::optional<double> firstDeviceChange(const std::vector<TimelineMarker>& markers,
                                        std::string_view track) {
    const std::string& word = trackWord(track);
    std::optional<double> first;
    for (const TimelineMarker& marker : markers) {
        const std::string_view detail = marker.detail;
        // Matches the two texts HotSwapTracker writes: "Mikrofon: A → B" for a route change and
        // "Mikrofon fehlt von … (Gerätewechsel)" for a gap. Markers need not be in time order, so
        // the smallest time is kept.
        const bool change =
            (marker.kind == TimelineMarker::Kind::routeChange && detail.starts_with(word) &&
             detail.substr(word.size()).starts_with(":")) ||
            (marker.kind == TimelineMarker::Kind::gap && detail.starts_with(word) &&
             detail.find(kDeviceChangeWord) != std::string_view::npos);
        if (change && (!first || marker.t < *first)) first = marker.t;
    }
    return first;
}

// One stretch of a track to transcribe, inside one span.
struct Work {
    std::string track;
    TrackAudio::Span span;
    // Start and end in meeting seconds, already clipped to both the gap and the span.
    double a = 0;
    double b = 0;
};

// Lists the stretches between 0 and end that no range covers. With 5–10 covered and an end of 20,
// the raw gaps 0–5 and 10–20 shrink to 0–4.7 and 10.3–20.
std::vector<Range> gapsOf(std::vector<Range> covered, double end) {
    std::stable_sort(covered.begin(), covered.end(), startsEarlier);
    std::vector<Range> gaps;
    double cursor = 0;
    for (const Range& range : covered) {
        if (range.start - cursor >= kMinGap) gaps.push_back({cursor, range.start});
        // Never moves back, so a short segment inside a longer one opens no false gap.
        cursor = std::max(cursor, range.end);
    }
    if (end - cursor >= kMinGap) gaps.push_back({cursor, end});
    std::vector<Range> kept;
    for (Range gap : gaps) {
        // Only ends that border on a segment are moved; the start of the meeting and the end of
        // the track stay as they are.
        if (gap.start > 0) gap.start += kGapMargin;
        if (gap.end < end) gap.end -= kGapMargin;
        if (gap.end - gap.start >= kMinShrunkGap) kept.push_back(gap);
    }
    return kept;
}

std::string segmentID(std::int64_t counter) {
    char text[32];
    // At least four digits: 7 gives "r0007" and 12345 gives "r12345".
    std::snprintf(text, sizeof text, "r%04" PRId64, counter);
    return text;
}

TranscriptSegment newSegment(std::string id, std::string_view track, const Meeting& meeting,
                             double t0, double t1, std::string text) {
    // Microphone speech is credited to the meeting's owner as an assumption, system speech to an
    // unknown other side.
    if (track == "mic")
        return {std::move(id),
                AudioSource::microphone(),
                {"owner", meeting.owner.name, SpeakerAttribution::Status::ownerAssumed,
                 "Mikrofonspur (Audio)"},
                t0,
                t1,
                std::move(text),
                1.0f,
                {}};
    return {std::move(id),
            AudioSource::system(),
            {"system-A", "Gegenüber", SpeakerAttribution::Status::unknown, "Systemaudio (Audio)"},
            t0,
            t1,
            std::move(text),
            1.0f,
            {}};
}

// The samples of a chunk that lie between its first and last frame at the quiet level or above;
// the whole chunk when no frame reaches it.
std::pair<std::size_t, std::size_t> voicedRange(std::span<const std::int16_t> chunk,
                                                float quietRMS) {
    const std::vector<float> levels = PauseCutter::frameRMS(chunk);
    std::optional<std::size_t> first;
    std::size_t last = 0;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (levels[i] >= quietRMS) {
            if (!first) first = i;
            last = i;
        }
    }
    if (!first) return {0, chunk.size()};
    const auto frame = static_cast<std::size_t>(PauseCutter::frameLength);
    // With frames 3 to 5 loud, the result runs from sample 3 * frame up to 6 * frame. The minimum
    // keeps the end inside a chunk whose length is not a whole number of frames.
    return {*first * frame, std::min((last + 1) * frame, chunk.size())};
}

}  // namespace

// Part of the marker texts that trackOf searches. With other labels, markers already in a meeting
// would count as naming no track.
std::string MeetingAudioRecovery::gapLabel(CaptureRouteEvent::Track track) {
    return track == CaptureRouteEvent::Track::microphone ? " · Mikrofon" : " · Systemton";
}

// The profile is set only for notOnDevice; the other two codes carry none.
MeetingAudioRecovery::Failure::Failure(Code code, std::optional<MeetingPrivacyProfile> profile)
    : Error(code == Code::notOnDevice
                ? "Dieses Profil erlaubt das Nachtragen nur mit der Erkennung auf diesem Mac."
            : code == Code::noAudio ? "Für dieses Meeting liegt kein gesichertes Audio vor."
                                    : "Ungültige Meeting-ID."),
      code_(code),
      profile_(profile) {}

MeetingAudioRecovery::Failure MeetingAudioRecovery::Failure::notOnDevice(
    MeetingPrivacyProfile profile) {
    return Failure(Code::notOnDevice, profile);
}
MeetingAudioRecovery::Failure MeetingAudioRecovery::Failure::noAudio() {
    return Failure(Code::noAudio, std::nullopt);
}
MeetingAudioRecovery::Failure MeetingAudioRecovery::Failure::unsafeID() {
    return Failure(Code::unsafeID, std::nullopt);
}

// --- Saved audio ---

MeetingAudioRecovery::Path MeetingAudioRecovery::directory(const Meeting& meeting,
                                                           const Path& audioRoot) {
    // The ID becomes a folder name, so summary, locate and retranscribe check it with
    // MeetingID::isSafe before they come here.
    return audioRoot / std::string(rawValue(meeting.profile)) / meeting.id;
}

std::map<std::string, std::vector<MeetingAudioRecovery::Path>, std::less<>>
MeetingAudioRecovery::files(const Path& audioDirectory) {
    std::map<std::string, std::vector<Path>, std::less<>> lists;
    for (const std::string_view track : tracks) {
        // Creates the entry before anything can fail. A missing folder thus gives an empty list,
        // and summary and retranscribe can use find(track)->second without a check.
        std::vector<Path>& list = lists[std::string(track)];
        std::error_code error;
        std::filesystem::directory_iterator entries(audioDirectory / track, error);
        if (error) continue;
        for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
            if (error) break;
            const Path& path = entries->path();
            // Only files of their own: links, FIFOs and sub-folders are no track audio.
            std::error_code statError;
            if (path.extension() == ".wav" &&
                entries->symlink_status(statError).type() == std::filesystem::file_type::regular)
                list.push_back(path);
        }
        // A listing that broke off is dropped whole, so part of a track's files is not taken for
        // all of them.
        if (error) {
            list.clear();
            continue;
        }
        // Directory iteration has no defined order, so the files are put in order by name.
        std::stable_sort(list.begin(), list.end(), [](const Path& a, const Path& b) {
            return a.filename().string() < b.filename().string();
        });
    }
    return lists;
}

// Reports the later end of the two tracks. An unreadable track is skipped and the other still
// counts; without a single span the result is none.
MeetingAudioRecovery::AudioSummary MeetingAudioRecovery::summary(const Meeting& meeting,
                                                                 const Path& audioRoot) {
    if (!MeetingID::isSafe(meeting.id)) return AudioSummary::none();
    const auto lists = files(directory(meeting, audioRoot));
    std::optional<double> end;
    for (const std::string_view track : tracks) {
        TrackAudio audio;
        try {
            audio = TrackAudio::build(lists.find(track)->second);
        } catch (const FileError&) {
            continue;
        }
        if (audio.spans.empty()) continue;
        end = std::max(end.value_or(trackEnd(audio)), trackEnd(audio));
    }
    if (!end) return AudioSummary::none();
    return {true, *end};
}

// Tells whether a run could add something. Memory-only meetings and those without audio are ruled
// out first; after that an untouched empty transcript or a suitable open gap is enough.
bool MeetingAudioRecovery::canRecover(const Meeting& meeting, const AudioSummary& audio) {
    if (meeting.consent.mode == RecordingMode::memoryOnlyTranscript) return false;
    if (!audio.hasAudio) return false;
    const bool anyRecovered =
        std::any_of(meeting.markers.begin(), meeting.markers.end(),
                    [](const TimelineMarker& m) { return m.detail.ends_with(recoveredSuffix); });
    // Once a marker carries the recovered suffix, an empty transcript alone no longer counts, so a
    // meeting in which nothing was said is not offered again and again.
    if (meeting.segments.empty() && !anyRecovered) return true;
    for (const TimelineMarker& marker : meeting.markers) {
        if (!isOpenGap(marker)) continue;
        if (marker.detail != crashGapDetail) return true;
        // A crash gap has no end of its own, so it counts only if the saved audio reaches more
        // than minTail past the marker.
        if (audio.end > marker.t + minTail) return true;
    }
    return false;
}

// apply closes a gap by appending the suffix, which makes this false from then on.
bool MeetingAudioRecovery::isOpenGap(const TimelineMarker& marker) {
    return marker.kind == TimelineMarker::Kind::gap && !marker.detail.ends_with(recoveredSuffix) &&
           (marker.detail.starts_with(gapPrefix) || marker.detail == crashGapDetail);
}

// Finds the file and the position in it for a meeting time. Between two spans it gives the start
// of the later one, and past the last span its end: with spans 0–10 and 20–30, a time of 15 leads
// to 20 and a time of 40 to 30.
std::optional<MeetingAudioRecovery::Location> MeetingAudioRecovery::locate(const Meeting& meeting,
                                                                           std::string_view track,
                                                                           double t,
                                                                           const Path& audioRoot) {
    if (!MeetingID::isSafe(meeting.id)) return std::nullopt;
    const auto lists = files(directory(meeting, audioRoot));
    const auto list = lists.find(track);
    if (list == lists.end()) return std::nullopt;
    TrackAudio audio;
    try {
        audio = TrackAudio::build(list->second);
    } catch (const FileError&) {
        return std::nullopt;
    }
    if (audio.spans.empty()) return std::nullopt;
    const auto holding = std::find_if(audio.spans.begin(), audio.spans.end(),
                                      [t](const TrackAudio::Span& span) { return span.end() > t; });
    const TrackAudio::Span& span = holding == audio.spans.end() ? audio.spans.back() : *holding;
    // The place within the span, limited to its length, plus the samples that lie before the span
    // in its file.
    const double offset =
        std::min(std::max(t - span.t, 0.0), static_cast<double>(span.count) / kRate) +
        static_cast<double>(span.first) / kRate;
    return Location{span.url, offset};
}

// --- Re-transcription ---

MeetingAudioRecovery::Outcome MeetingAudioRecovery::retranscribe(
    const Meeting& meeting, const Path& audioRoot, Recognition recognition,
    const PauseCutter& cutter, const Progress& progress, const Transcribe& transcribe,
    std::stop_token stop) {
    // All refusals come before any audio is read or passed to the transcribe hook.
    if (!MeetingID::isSafe(meeting.id)) throw Failure::unsafeID();
    // A profile that rules out cloud language models also demands recognition on the device.
    if (capabilities(meeting.profile).cloudLLM == CloudLLMRule::never &&
        recognition != Recognition::onDevice)
        throw Failure::notOnDevice(meeting.profile);
    const auto lists = files(directory(meeting, audioRoot));
    if (std::all_of(lists.begin(), lists.end(),
                    [](const auto& list) { return list.second.empty(); }))
        throw Failure::noAudio();

    Outcome outcome;
    RunRecord run;
    for (const std::string_view track : tracks) {
        // Unlike in summary, a FileError is not caught here and ends the run.
        TrackAudio audio = TrackAudio::build(lists.find(track)->second);
        const bool legacy = std::any_of(audio.spans.begin(), audio.spans.end(),
                                        [](const TrackAudio::Span& span) { return span.legacy; });
        if (legacy) {
            // Tracks with legacy spans are cut at their first device change. uncertainAfter keeps
            // the earliest such time over both tracks.
            if (const auto x = firstDeviceChange(meeting.markers, track)) {
                audio.cutAtDeviceChange(*x);
                outcome.uncertainAfter = std::min(outcome.uncertainAfter.value_or(*x), *x);
            }
        }
        run.audio.emplace(std::string(track), std::move(audio));
    }

    // Crosses the gaps with the spans, so that each item reads from one span. A gap of 5–25 over
    // spans 0–10 and 20–30 gives the items 5–10 and 20–25.
    std::vector<Work> work;
    for (const std::string_view track : tracks) {
        const TrackAudio& audio = run.audio.find(track)->second;
        if (audio.spans.empty()) continue;
        for (const Range& gap : gapsOf(segmentRanges(meeting.segments, track), trackEnd(audio))) {
            for (const TrackAudio::Span& span : audio.spans) {
                const double a = std::max(gap.start, span.t);
                const double b = std::min(gap.end, span.end());
                if (b - a > kMinStretch) work.push_back({std::string(track), span, a, b});
            }
        }
    }

    double total = 0;
    for (const Work& item : work)
        total += item.b - item.a;
    std::set<std::string, std::less<>> ids;
    for (const TranscriptSegment& segment : meeting.segments)
        ids.insert(segment.id);
    std::int64_t counter = 0;
    if (progress) progress(0);

    // Notes everything from x onward as cancelled: the rest of item k unless it is tiny, and all
    // later items in full. Setting the flag also ends the outer loop, since the break after each
    // call leaves only the inner one.
    const auto cancelAt = [&](std::size_t k, double x) {
        outcome.cancelled = true;
        if (work[k].b - x > kMinStretch) run.cancelled[work[k].track].push_back({x, work[k].b});
        for (std::size_t j = k + 1; j < work.size(); ++j)
            run.cancelled[work[j].track].push_back({work[j].a, work[j].b});
    };

    for (std::size_t k = 0; k < work.size() && !outcome.cancelled; ++k) {
        const Work& item = work[k];
        double x = item.a;
        // Each turn handles one chunk and moves x to its end, whether the chunk was silent,
        // transcribed or failed.
        while (x < item.b - kMinStretch) {
            if (stop.stop_requested()) {
                cancelAt(k, x);
                break;
            }
            std::vector<std::int16_t> chunk =
                TrackAudio::read(item.span, x, std::min(x + cutter.maxChunk, item.b));
            // Nothing to read here: the rest of the item enters no record, and the next item
            // follows.
            if (chunk.empty()) break;
            auto n = static_cast<std::int64_t>(chunk.size());
            // A cut is looked for only when the item goes on past this chunk; the last chunk is
            // taken whole. If maxChunk is 30 and the cut falls at sample 416000, a chunk from 0
            // ends at 26.0 and the next one starts there.
            if (item.b > x + cutter.maxChunk) n = cutter.cut(chunk).value_or(n);
            // The lower limit also keeps the loop moving: x grows by at least 0.1 s each turn,
            // even if the cut lies at 0.
            n = std::max(n, kMinChunkSamples);
            if (n < static_cast<std::int64_t>(chunk.size()))
                chunk.resize(static_cast<std::size_t>(n));
            const double end = x + static_cast<double>(n) / kRate;
            outcome.seconds += end - x;
            // The lower limit on total prevents a division by zero, and the cap holds the value at
            // 1 when chunks overrun their item.
            if (progress) progress(std::min(outcome.seconds / std::max(total, 0.001), 1.0));

            if (cutter.isSilent(chunk)) {
                // Silence counts as processed without a call to the recogniser, so it can still
                // close a gap.
                run.processed[item.track].push_back({x, end});
            } else {
                const auto [s, e] = voicedRange(chunk, cutter.quietRMS);
                std::string reply;
                try {
                    // Only the part from the first to the last loud frame is sent. The segment's
                    // times below are shifted by s and e to match.
                    reply = transcribe(std::span<const std::int16_t>(chunk).subspan(s, e - s));
                } catch (...) {
                    // The recogniser's error stays with its chunk: the stretch becomes a gap.
                    if (stop.stop_requested()) {
                        cancelAt(k, x);
                        break;
                    }
                    run.failed[item.track].push_back({x, end});
                    ++outcome.failedChunks;
                    x = end;
                    continue;
                }
                // Recorded even if the reply turns out empty, since the stretch has then been
                // heard and holds no text.
                run.processed[item.track].push_back({x, end});
                const std::string_view trimmed = text::trimWhitespace(reply);
                if (!trimmed.empty()) {
                    std::string id;
                    // Skips IDs the meeting already uses as well as those given out in this run.
                    do {
                        id = segmentID(++counter);
                    } while (ids.contains(id));
                    ids.insert(id);
                    outcome.added.push_back(newSegment(
                        std::move(id), item.track, meeting, x + static_cast<double>(s) / kRate,
                        x + static_cast<double>(e) / kRate, std::string(trimmed)));
                }
            }
            x = end;
        }
    }

    // A gap may be closed by old and new segments together, so both go into the check.
    // openedMarkers comes second because it needs to know which gaps are now closed.
    std::vector<TranscriptSegment> segments = meeting.segments;
    segments.insert(segments.end(), outcome.added.begin(), outcome.added.end());
    outcome.resolved = resolvedMarkers(meeting.markers, segments, run);
    outcome.opened = openedMarkers(meeting.markers, outcome.resolved, run);
    return outcome;
}

// --- Gap markers and merge ---

std::optional<double> MeetingAudioRecovery::gapEnd(std::string_view detail) {
    // Reads the end time out of a marker text. "… bis 02:10 · Mikrofon" gives 2 * 60 + 10 + 1 =
    // 131; the added second makes up for the fraction that gapClockText cuts off. Three numbers
    // are read as hours, minutes and seconds, and any other count gives no result.
    constexpr std::string_view kUntil = " bis ";
    const std::size_t at = detail.find(kUntil);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view run = detail.substr(at + kUntil.size());
    // find_first_not_of returns npos when the text ends with the time, hence the minimum.
    const std::size_t length = std::min(run.find_first_not_of("0123456789:"), run.size());
    run = run.substr(0, length);
    std::vector<double> numbers;
    while (!run.empty()) {
        const std::size_t colon = std::min(run.find(':'), run.size());
        const std::string_view piece = run.substr(0, colon);
        double value = 0;
        if (!piece.empty()) {
            const auto [end, error] =
                std::from_chars(piece.data(), piece.data() + piece.size(), value);
            if (error == std::errc() && end == piece.data() + piece.size())
                numbers.push_back(value);
        }
        run.remove_prefix(std::min(colon + 1, run.size()));
    }
    if (numbers.size() == 2) return numbers[0] * 60 + numbers[1] + 1;
    if (numbers.size() == 3) return (numbers[0] * 60 + numbers[1]) * 60 + numbers[2] + 1;
    return std::nullopt;
}

// Returns the parts of a to b outside the ranges, which may overlap and come in any order. From 0
// to 10 with ranges 2–4 and 3–6, the parts are 0–2 and 6–10.
std::vector<MeetingAudioRecovery::Range> MeetingAudioRecovery::uncovered(
    double a, double b, std::vector<Range> ranges) {
    std::stable_sort(ranges.begin(), ranges.end(), startsEarlier);
    std::vector<Range> parts;
    for (const Range& range : ranges) {
        // Written as a negation so that a range with an unreadable time is skipped as well.
        if (!(a < range.end && range.start < b)) continue;
        if (a < range.start) parts.push_back({a, range.start});
        a = std::max(a, range.end);
        // Here a has reached b, so the rest is covered and the final part below is left out.
        if (b <= a) break;
    }
    if (b > a) parts.push_back({a, b});
    return parts;
}

// A gap is closed only when every track it concerns passes: no overlap with an uncertain or failed
// stretch, and no hole of kMaxHole or more left by segments and processed ranges.
bool MeetingAudioRecovery::isResolved(const TimelineMarker& marker,
                                      const std::vector<TranscriptSegment>& segments,
                                      const RunRecord& run) {
    const double t = marker.t;
    std::vector<std::string_view> list;
    if (const auto named = trackOf(marker.detail)) {
        list.push_back(*named);
    } else {
        // Without a label the gap concerns each track that has audio or an uncertain stretch.
        for (const std::string_view track : tracks) {
            const auto audio = run.audio.find(track);
            if (audio != run.audio.end() &&
                (!audio->second.spans.empty() || audio->second.uncertain))
                list.push_back(track);
        }
    }
    // With no track to check there is no proof, so the gap stays open.
    if (list.empty()) return false;
    for (const std::string_view track : list) {
        const auto found = run.audio.find(track);
        if (found == run.audio.end()) return false;
        const TrackAudio& audio = found->second;
        double v = 0;
        if (marker.detail == crashGapDetail)
            v = std::max(trackEnd(audio), audio.uncertain ? audio.uncertain->second : 0.0);
        else
            v = gapEnd(marker.detail).value_or(t + 1);
        if (audio.uncertain && t < audio.uncertain->second && audio.uncertain->first < v)
            return false;
        if (t < v) {
            // Any overlap with a failed range keeps the gap open, even where a segment covers it.
            for (const Range& failed : rangesOf(run.failed, track))
                if (failed.start < v && t < failed.end) return false;
            std::vector<Range> covering = segmentRanges(segments, track);
            const std::vector<Range>& processed = rangesOf(run.processed, track);
            // Processed ranges count beside the segments, because silence leaves no text. The 0.3
            // s margins that gapsOf leaves out are far below kMaxHole and do not keep a gap open.
            covering.insert(covering.end(), processed.begin(), processed.end());
            for (const Range& hole : uncovered(t, v, std::move(covering)))
                if (hole.end - hole.start >= kMaxHole) return false;
        }
    }
    return true;
}

std::vector<TimelineMarker> MeetingAudioRecovery::resolvedMarkers(
    const std::vector<TimelineMarker>& markers, const std::vector<TranscriptSegment>& segments,
    const RunRecord& run) {
    std::vector<TimelineMarker> resolved;
    for (const TimelineMarker& marker : markers)
        if (isOpenGap(marker) && isResolved(marker, segments, run)) resolved.push_back(marker);
    return resolved;
}

// Describes what the run left undone, apart from stretches that an old, still open gap already
// covers. Gaps closed by this run no longer block anything.
std::vector<TimelineMarker> MeetingAudioRecovery::openedMarkers(
    const std::vector<TimelineMarker>& markers, const std::vector<TimelineMarker>& resolved,
    const RunRecord& run) {
    std::vector<TimelineMarker> stillOpen;
    for (const TimelineMarker& marker : markers) {
        const bool isResolvedNow =
            std::any_of(resolved.begin(), resolved.end(),
                        [&](const TimelineMarker& r) { return sameMarker(r, marker); });
        if (isOpenGap(marker) && !isResolvedNow) stillOpen.push_back(marker);
    }
    // Failed and cancelled ranges are merged separately, so that each marker gives one reason.
    std::vector<TimelineMarker> opened = gapMarkers(run.failed, stillOpen, failedReason);
    std::vector<TimelineMarker> cancelled = gapMarkers(run.cancelled, stillOpen, cancelledReason);
    opened.insert(opened.end(), cancelled.begin(), cancelled.end());
    return opened;
}

// Merges a run's result into a copy of the meeting: segments first, then new gaps, then the suffix
// on closed ones.
Meeting MeetingAudioRecovery::apply(const Outcome& outcome, const Meeting& meeting) {
    Meeting merged = meeting;
    std::set<std::string, std::less<>> ids;
    for (const TranscriptSegment& segment : merged.segments)
        ids.insert(segment.id);
    std::int64_t suffix = 0;
    for (TranscriptSegment segment : outcome.added) {
        // The meeting passed in may hold IDs the run did not know. A clash is renamed from a
        // growing suffix and the number of IDs, for example "r0001-40", until the name is free.
        while (ids.contains(segment.id)) {
            ++suffix;
            char text[64];
            std::snprintf(text, sizeof text, "r%04" PRId64 "-%zu", suffix, ids.size());
            segment.id = text;
        }
        ids.insert(segment.id);
        merged.segments.push_back(std::move(segment));
    }
    // The new segments were appended at the end and have to move to their place in time. Equal
    // starts are ordered by ID, so the result does not depend on the order of merging.
    std::stable_sort(merged.segments.begin(), merged.segments.end(),
                     [](const TranscriptSegment& a, const TranscriptSegment& b) {
                         if (earlier(a.t0, b.t0)) return true;
                         if (earlier(b.t0, a.t0)) return false;
                         return a.id < b.id;
                     });

    for (const TimelineMarker& marker : outcome.opened) {
        const bool present =
            std::any_of(merged.markers.begin(), merged.markers.end(),
                        [&](const TimelineMarker& m) { return sameMarker(m, marker); });
        // A marker the meeting already holds is not added twice.
        if (!present) merged.markers.push_back(marker);
    }
    std::vector<TimelineMarker> pending = outcome.resolved;
    for (TimelineMarker& marker : merged.markers) {
        const auto found =
            std::find_if(pending.begin(), pending.end(),
                         [&](const TimelineMarker& r) { return sameMarker(r, marker); });
        if (found == pending.end()) continue;
        // Each resolved entry closes one marker. Two identical gaps therefore need two entries,
        // which resolvedMarkers supplies by listing each of them.
        pending.erase(found);
        marker.detail += recoveredSuffix;
    }
    return merged;
}

}  // namespace varn
