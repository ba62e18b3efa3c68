/*
 * Checks how text is recovered from a meeting's saved audio. A run lists the WAV files of the
 * track folders, places them on the meeting's timeline, skips what segments already cover, and
 * hands the remaining speech to a recogniser in chunks. Its outcome holds new segments, gap
 * markers now covered, and new gap markers for failed or cancelled stretches; apply then merges
 * these into the meeting. Some tests write real files into a sandbox and use a stub recogniser,
 * others call the single steps on values built by hand.
 */
#include "varn/capture/MeetingAudioRecovery.h"
#include "varn/testing/MeetingFixtures.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <stop_token>

#include "CaptureTestSupport.h"
#include "SavedAudio.h"

namespace varn {
namespace {

using testing::ramp;
using testing::wavBytes;
using testing::writeFile;
using testing::writeTrack;
using Path = std::filesystem::path;
using MarkerKind = TimelineMarker::Kind;
using Range = MeetingAudioRecovery::Range;
using Recognition = MeetingAudioRecovery::Recognition;
using Failure = MeetingAudioRecovery::Failure;

using testing::kLoud;

// The defaults allow audio and recognition off the device, so a test changes only the argument it
// is about.
Meeting meetingOf(std::string id = "m-1",
                  MeetingPrivacyProfile profile = MeetingPrivacyProfile::privat,
                  RecordingMode mode = RecordingMode::consentAudio) {
    return Meeting{.id = std::move(id),
                   .profile = profile,
                   .consent = ConsentRecord(mode, 1'700'000'000.0, ConsentRecord::Channel::verbal,
                                            std::nullopt),
                   .owner = Attendee("Mara")};
}

// The attribution names the owner whatever the source is, so only source and times tell these
// segments apart.
TranscriptSegment knownSegment(std::string id, AudioSource source, double t0, double t1) {
    return testing::spoken(
        std::move(id), std::move(source),
        SpeakerAttribution("owner", "Mara", SpeakerAttribution::Status::ownerAssumed, ""), t0, t1,
        "schon da");
}

// One constant level at 16000 samples per second. Without a quiet spot to cut at, longer audio
// gets forced cuts at predictable places.
std::vector<std::int16_t> loud(double seconds) {
    return std::vector<std::int16_t>(static_cast<std::size_t>(seconds * 16000), kLoud);
}

// A timeline sidecar with one section: the file's sample 0 lies at t seconds of the meeting.
// Without a sidecar the file is placed at 0.
std::string sectionAt(double t) {
    return R"({"sections":[{"sample":0,"t":)" + std::to_string(t) + "}]}";
}

// The label of a gap left by failed recognition. The tests compare whole texts, so the track part
// must match what gapLabel gives, leading space included.
std::string failedGap(const std::string& from, const std::string& to,
                      const std::string& track = " · Mikrofon") {
    return "Text fehlt von " + from + " bis " + to + track + " (Erkennung im Audio fehlgeschlagen)";
}

class MeetingAudioRecoveryTest : public testing::SandboxTest {
protected:
    Path audioRoot() const { return root() / "audio"; }
    Path track(const Meeting& meeting, const std::string& name) const {
        return MeetingAudioRecovery::directory(meeting, audioRoot()) / name;
    }

    // A stub recogniser: records what it was given and answers from `reply`.
    struct Hook {
        // Gets the call's number counted from 1, since the size is stored before the reply is
        // asked for.
        std::function<std::string(std::size_t call)> reply;
        std::vector<std::size_t> sizes{};
        // The returned function points back to this hook, which must therefore outlive the run. A
        // call whose reply throws is still counted in sizes.
        MeetingAudioRecovery::Transcribe function() {
            return [this](std::span<const std::int16_t> samples) {
                sizes.push_back(samples.size());
                return reply(sizes.size());
            };
        }
    };

    // Recognises off the device, so it suits only meetings whose profile allows that; kunde and
    // plenth would be refused. The default stop token can never ask for a stop.
    MeetingAudioRecovery::Outcome run(const Meeting& meeting, Hook& hook,
                                      std::vector<double>* progress = nullptr,
                                      std::stop_token stop = {}) {
        return MeetingAudioRecovery::retranscribe(
            meeting, audioRoot(), Recognition::offDevice, PauseCutter(),
            [progress](double value) {
                if (progress) progress->push_back(value);
            },
            hook.function(), stop);
    }
};

TEST(MeetingAudioRecovery, LayoutAndLabels) {
    EXPECT_EQ(MeetingAudioRecovery::directory(meetingOf("m-1", MeetingPrivacyProfile::kunde), "/a"),
              Path("/a/kunde/m-1"));
    EXPECT_EQ(MeetingAudioRecovery::gapLabel(CaptureRouteEvent::Track::microphone), " · Mikrofon");
    EXPECT_EQ(MeetingAudioRecovery::gapLabel(CaptureRouteEvent::Track::system), " · Systemton");
    // Pins the length in bytes. isOpenGap tells recovered markers from open ones by this suffix,
    // so changing it would change how stored markers are read.
    EXPECT_EQ(MeetingAudioRecovery::recoveredSuffix.size(), 26u);
    EXPECT_EQ(std::string(Failure::notOnDevice(MeetingPrivacyProfile::kunde).what()),
              "Dieses Profil erlaubt das Nachtragen nur mit der Erkennung auf diesem Mac.");
    EXPECT_EQ(std::string(Failure::noAudio().what()),
              "Für dieses Meeting liegt kein gesichertes Audio vor.");
    EXPECT_EQ(std::string(Failure::unsafeID().what()), "Ungültige Meeting-ID.");
    EXPECT_EQ(Failure::notOnDevice(MeetingPrivacyProfile::kunde),
              Failure::notOnDevice(MeetingPrivacyProfile::kunde));
    // Equality takes in the profile, not just the kind of failure.
    EXPECT_FALSE(Failure::notOnDevice(MeetingPrivacyProfile::kunde) ==
                 Failure::notOnDevice(MeetingPrivacyProfile::plenth));
}

TEST_F(MeetingAudioRecoveryTest, ListsOnlyWavFilesOfTheTrackFolders) {
    const Meeting meeting = meetingOf();
    const Path mic = track(meeting, "mic");
    for (const char* name : {"rec-b.wav", "rec-a.wav", "rec-c.WAV", "rec-d.wav.part",
                             "rec-a.timeline.json", "notes.txt"})
        writeFile(mic / name, "x");
    // A folder and a symbolic link with fitting names must stay out too: only regular files count.
    std::filesystem::create_directories(mic / "sub.wav");
    std::filesystem::create_symlink(mic / "rec-a.wav", mic / "link.wav");
    writeFile(track(meeting, "video.wav"), "x");  // beside the track folders: not a track
    const auto lists =
        MeetingAudioRecovery::files(MeetingAudioRecovery::directory(meeting, audioRoot()));
    EXPECT_EQ(lists.size(), 2u);
    // Sorted by name, although rec-b was written first. The ending is matched with its case, so
    // rec-c.WAV is missing.
    EXPECT_EQ(lists.at("mic"), (std::vector<Path>{mic / "rec-a.wav", mic / "rec-b.wav"}));
    // The system folder does not exist, yet its entry is there with an empty list.
    EXPECT_EQ(lists.at("system"), std::vector<Path>{});
}

TEST_F(MeetingAudioRecoveryTest, Summary) {
    Meeting meeting = meetingOf();
    // A .part file does not count as audio.
    writeTrack(track(meeting, "mic") / "rec-a.wav.part", loud(1));
    EXPECT_EQ(MeetingAudioRecovery::summary(meeting, audioRoot()),
              MeetingAudioRecovery::AudioSummary::none());

    writeTrack(track(meeting, "mic") / "rec-a.wav", loud(1), sectionAt(5));
    writeTrack(track(meeting, "system") / "rec-a.wav", loud(3));
    // The end is the latest of both tracks: the microphone file starts at 5 s and lasts 1 s, which
    // gives 6.0, while the system file ends at 3.
    EXPECT_EQ(MeetingAudioRecovery::summary(meeting, audioRoot()),
              (MeetingAudioRecovery::AudioSummary{true, 6.0}));

    // The unsafe id would lead into this meeting's folder; it is refused before any listing.
    std::filesystem::create_directories(audioRoot() / "privat" / "sub");
    // The sub folder exists, so this path would resolve to audio; only the check of the ID can
    // give none here.
    EXPECT_EQ(MeetingAudioRecovery::summary(meetingOf("sub/../m-1"), audioRoot()),
              MeetingAudioRecovery::AudioSummary::none());
    EXPECT_FALSE(MeetingAudioRecovery::locate(meetingOf("sub/../m-1"), "mic", 0, audioRoot()));

    // Neither a file that is not audio nor one at 8000 Hz counts, which leaves the meeting without
    // any.
    writeFile(track(meeting, "mic") / "rec-a.wav", "not audio");
    writeFile(track(meeting, "system") / "rec-a.wav", wavBytes(loud(1), {.rate = 8000}));
    EXPECT_EQ(MeetingAudioRecovery::summary(meeting, audioRoot()),
              MeetingAudioRecovery::AudioSummary::none());
}

TEST(MeetingAudioRecovery, OpenGaps) {
    const std::string suffix(MeetingAudioRecovery::recoveredSuffix);
    // A gap is open when its text starts with "Text fehlt" or is exactly "wiederhergestellt", and
    // does not end with the recovered suffix. The words further inside the text, or on another
    // kind of marker, do not count.
    const struct {
        MarkerKind kind;
        std::string detail;
        bool open;
    } cases[] = {
        {MarkerKind::gap, failedGap("00:10", "00:20"), true},
        {MarkerKind::gap, "Text fehlt", true},
        {MarkerKind::gap, failedGap("00:10", "00:20") + suffix, false},
        {MarkerKind::gap, "wiederhergestellt", true},
        {MarkerKind::gap, "wiederhergestellt" + suffix, false},
        {MarkerKind::gap, "wiederhergestellt um 10:00", false},
        {MarkerKind::gap, "Mikrofon: Gerätewechsel, Text fehlt", false},
        {MarkerKind::highlight, "Text fehlt von 00:10 bis 00:20", false},
        {MarkerKind::routeChange, "wiederhergestellt", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MeetingAudioRecovery::isOpenGap({c.kind, 3, c.detail}), c.open) << c.detail;
}

TEST(MeetingAudioRecovery, CanRecover) {
    // The audio ends at 102 s, which is 2 s after the crash gap at 100 s used below.
    const MeetingAudioRecovery::AudioSummary audio{true, 102};
    const std::string suffix(MeetingAudioRecovery::recoveredSuffix);
    Meeting spoken = meetingOf();
    spoken.segments.push_back(knownSegment("s1", AudioSource::microphone(), 0, 100));
    // Takes the meeting by value, so the shared one stays without markers for the next case.
    const auto with = [](Meeting meeting, std::vector<TimelineMarker> markers) {
        meeting.markers = std::move(markers);
        return meeting;
    };
    // After a crash gap at 100 s, audio up to 102 s is too little and up to 102.5 s is enough. A
    // meeting without segments is offered recovery unless a marker shows it was already done. The
    // failed gap at 200 s leads to an offer although the audio ends at 102 s.
    const struct {
        const char* name;
        Meeting meeting;
        MeetingAudioRecovery::AudioSummary audio;
        bool offer;
    } cases[] = {
        {"transcript only",
         meetingOf("m-1", MeetingPrivacyProfile::privat, RecordingMode::memoryOnlyTranscript),
         audio, false},
        {"no audio", meetingOf(), MeetingAudioRecovery::AudioSummary::none(), false},
        {"nothing transcribed yet", meetingOf(), audio, true},
        {"already recovered", with(meetingOf(), {{MarkerKind::gap, 5, "Text fehlt" + suffix}}),
         audio, false},
        {"crash gap without enough audio after it",
         with(spoken, {{MarkerKind::gap, 100, "wiederhergestellt"}}), audio, false},
        {"crash gap with audio after it",
         with(spoken, {{MarkerKind::gap, 100, "wiederhergestellt"}}),
         {true, 102.5},
         true},
        {"a later gap counts",
         with(spoken, {{MarkerKind::gap, 100, "wiederhergestellt"},
                       {MarkerKind::gap, 200, failedGap("03:20", "03:30")}}),
         audio, true},
        {"transcribed, no open gap", with(spoken, {{MarkerKind::highlight, 3, "Text fehlt"}}),
         audio, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MeetingAudioRecovery::canRecover(c.meeting, c.audio), c.offer) << c.name;
}

TEST_F(MeetingAudioRecoveryTest, Locate) {
    const Meeting meeting = meetingOf();
    const Path file = track(meeting, "system") / "rec-a.wav";
    // Two seconds of audio in two sections: file seconds 0 to 1 lie at 10 to 11 in the meeting,
    // seconds 1 to 2 at 20 to 21.
    writeTrack(file, ramp(32000), R"({"sections":[{"sample":0,"t":10},{"sample":16000,"t":20}]})");
    using Location = MeetingAudioRecovery::Location;
    // 20.25 lies 0.25 s into the second section, so 1.25 s into the file. A time before the first
    // section gives the file's start, one after the last its end.
    const struct {
        double t;
        double offset;
    } cases[] = {{5, 0}, {10.5, 0.5}, {11, 1.0}, {20.25, 1.25}, {50, 2.0}};
    for (const auto& c : cases)
        EXPECT_EQ(MeetingAudioRecovery::locate(meeting, "system", c.t, audioRoot()),
                  (Location{file, c.offset}))
            << c.t;
    // A track without files and a name that is no track folder both give nothing.
    EXPECT_FALSE(MeetingAudioRecovery::locate(meeting, "mic", 10, audioRoot()));
    EXPECT_FALSE(MeetingAudioRecovery::locate(meeting, "room", 10, audioRoot()));
}

TEST_F(MeetingAudioRecoveryTest, RetranscribesAWholeTrack) {
    const Meeting meeting = meetingOf();
    // 488000 samples = 30.5 s of speech without a pause.
    writeTrack(track(meeting, "mic") / "rec-a.wav", std::vector<std::int16_t>(488000, kLoud),
               R"({"sections":[{"sample":0,"t":0}]})");

    // A throwing recogniser must not end the run: each failure is counted and the next chunk
    // follows.
    Hook failing{[](std::size_t) -> std::string { throw std::runtime_error("recogniser"); }};
    std::vector<double> progress;
    const auto failed = run(meeting, failing, &progress);
    EXPECT_EQ(failed.failedChunks, 5);
    // Failed chunks count towards the seconds as well.
    EXPECT_NEAR(failed.seconds, 30.5, 1e-9);
    EXPECT_TRUE(failed.added.empty());
    EXPECT_TRUE(failed.resolved.empty());
    // The five failed chunks touch each other and merge into one gap, whose end of 30.5 s is shown
    // as 00:30.
    EXPECT_EQ(failed.opened,
              (std::vector<TimelineMarker>{{MarkerKind::gap, 0, failedGap("00:00", "00:30")}}));
    EXPECT_FALSE(failed.cancelled);
    EXPECT_FALSE(failed.uncertainAfter);
    // One call with 0 before the first chunk and one after each of the five.
    ASSERT_EQ(progress.size(), 6u);
    EXPECT_EQ(progress.front(), 0.0);
    EXPECT_NEAR(progress.back(), 1.0, 1e-9);

    Hook speaking{[](std::size_t) { return std::string("  Hallo zusammen \n"); }};
    const auto spoken = run(meeting, speaking);
    EXPECT_EQ(spoken.failedChunks, 0);
    EXPECT_TRUE(spoken.opened.empty());
    ASSERT_EQ(spoken.added.size(), 5u);
    // IDs count up from r0001 because the meeting has no segments yet.
    for (std::size_t i = 0; i < spoken.added.size(); ++i)
        EXPECT_EQ(spoken.added[i].id, "r000" + std::to_string(i + 1));
    const TranscriptSegment& first = spoken.added.front();
    EXPECT_EQ(first.source, AudioSource::microphone());
    EXPECT_EQ(first.attribution,
              SpeakerAttribution("owner", "Mara", SpeakerAttribution::Status::ownerAssumed,
                                 "Mikrofonspur (Audio)"));
    EXPECT_EQ(first.t0, 0.0);
    // The first forced cut comes after 96960 samples, 6.06 s.
    EXPECT_NEAR(first.t1, 6.06, 1e-9);
    // Blanks and line breaks around the recogniser's text are trimmed.
    EXPECT_EQ(first.text, "Hallo zusammen");
    EXPECT_EQ(first.confidence, 1.0f);
    EXPECT_TRUE(first.flags.empty());
    // Forced cuts: every chunk but the last between 6.06 and 8.94 s, the last at most 9 s.
    ASSERT_EQ(speaking.sizes.size(), 5u);
    for (std::size_t i = 0; i + 1 < speaking.sizes.size(); ++i) {
        EXPECT_GE(speaking.sizes[i], 96960u);
        EXPECT_LE(speaking.sizes[i], 143040u);
    }
    EXPECT_LE(speaking.sizes.back(), 144000u);
}

// The ID is checked first, then whether the profile allows this recognition, then whether there is
// audio. Each case that would fail a later check too shows which one speaks first.
TEST_F(MeetingAudioRecoveryTest, RefusalsComeInOrder) {
    const auto audioFor = [&](const Meeting& meeting) {
        writeTrack(track(meeting, "mic") / "rec-a.wav", loud(1));
    };
    const Meeting kunde = meetingOf("k-1", MeetingPrivacyProfile::kunde);
    audioFor(kunde);
    // With audio in place, the plenth case can only be refused for its profile.
    audioFor(meetingOf("p-1", MeetingPrivacyProfile::plenth));
    // Makes "sub/../k-1" lead to the existing kunde audio, so the refusal cannot come from a
    // missing folder.
    std::filesystem::create_directories(audioRoot() / "kunde" / "sub");
    const struct {
        const char* name;
        Meeting meeting;
        Recognition recognition;
        std::optional<Failure> failure;
    } cases[] = {
        {"unsafe id first, also under kunde", meetingOf("sub/../k-1", MeetingPrivacyProfile::kunde),
         Recognition::offDevice, Failure::unsafeID()},
        {"empty id", meetingOf("", MeetingPrivacyProfile::privat), Recognition::onDevice,
         Failure::unsafeID()},
        {"kunde off the device", kunde, Recognition::offDevice,
         Failure::notOnDevice(MeetingPrivacyProfile::kunde)},
        {"plenth off the device", meetingOf("p-1", MeetingPrivacyProfile::plenth),
         Recognition::offDevice, Failure::notOnDevice(MeetingPrivacyProfile::plenth)},
        {"kunde on the device", kunde, Recognition::onDevice, std::nullopt},
        {"no audio", meetingOf("k-2", MeetingPrivacyProfile::kunde), Recognition::onDevice,
         Failure::noAudio()},
        {"privat, no audio", meetingOf("n-1"), Recognition::offDevice, Failure::noAudio()},
        {"mireth off the device", meetingOf("k-1", MeetingPrivacyProfile::mireth),
         Recognition::offDevice, Failure::noAudio()},
    };
    // The mireth case passes the profile check off the device and fails only because its own
    // folder has no audio, although k-1 has some under kunde.
    for (const auto& c : cases) {
        std::optional<Failure> thrown;
        try {
            (void)MeetingAudioRecovery::retranscribe(c.meeting, audioRoot(), c.recognition,
                                                     PauseCutter(), nullptr,
                                                     [](auto) { return std::string(); });
        } catch (const Failure& failure) {
            thrown = failure;
        }
        // nullopt on both sides means that the run went through without throwing.
        EXPECT_EQ(thrown, c.failure) << c.name;
        if (thrown && c.failure) {
            EXPECT_STREQ(thrown->what(), c.failure->what()) << c.name;
        }
    }
}

TEST_F(MeetingAudioRecoveryTest, NothingToDo) {
    Meeting covered = meetingOf();
    writeTrack(track(covered, "mic") / "rec-a.wav", loud(10));
    writeTrack(track(covered, "system") / "rec-a.wav", loud(5));
    // The holes left are 0.9 s on the microphone, from 4.5 to 5.4, and 0.5 s and 0.8 s at the ends
    // of the system audio. All are too short to transcribe.
    covered.segments = {knownSegment("a", AudioSource::microphone(), 0, 4.5),
                        knownSegment("b", AudioSource::microphone(), 5.4, 10),
                        knownSegment("c", AudioSource::system("Call"), 0.5, 4.2)};
    Hook never{[](std::size_t) -> std::string {
        ADD_FAILURE() << "no call expected";
        return "";
    }};
    std::vector<double> progress;
    auto outcome = run(covered, never, &progress);
    EXPECT_TRUE(outcome.added.empty() && outcome.resolved.empty() && outcome.opened.empty());
    EXPECT_EQ(outcome.seconds, 0.0);
    // Just the opening 0, since no chunk follows.
    EXPECT_EQ(progress, std::vector<double>{0.0});

    // Files whose headers are unusable pass the audio check and give nothing to do.
    const Meeting unusable = meetingOf("u-1");
    writeFile(track(unusable, "mic") / "rec-a.wav", wavBytes(loud(2), {.channels = 2}));
    writeFile(track(unusable, "system") / "rec-a.wav", "RIFF");
    outcome = run(unusable, never, &progress);
    EXPECT_TRUE(outcome.added.empty() && outcome.opened.empty());
    EXPECT_EQ(outcome.failedChunks, 0);
}

TEST_F(MeetingAudioRecoveryTest, FailedChunksIdsAndSpeakers) {
    Meeting meeting = meetingOf();
    // Take the first two IDs, so new segments start at r0003. They lie at 100 s and belong to the
    // room, so they cover none of the audio.
    meeting.segments = {knownSegment("r0001", AudioSource::room(), 100, 101),
                        knownSegment("r0002", AudioSource::room(), 100, 101)};
    // 12 s of mic speech: a forced cut at 6.06 s, then the rest whole; 3 s of system speech.
    writeTrack(track(meeting, "mic") / "rec-a.wav", loud(12));
    writeTrack(track(meeting, "system") / "rec-a.wav", loud(3), sectionAt(20));
    Hook hook{[](std::size_t call) -> std::string {
        // Call 1 is the first microphone chunk, call 2 its rest, call 3 the system track.
        if (call == 1) throw std::runtime_error("once");
        return call == 2 ? "Hallo" : " \n Guten Tag\t";
    }};
    const auto outcome = run(meeting, hook);
    EXPECT_EQ(outcome.failedChunks, 1);
    // 12 s of microphone and 3 s of system audio, the failed chunk included.
    EXPECT_NEAR(outcome.seconds, 15.0, 1e-9);
    ASSERT_EQ(outcome.added.size(), 2u);
    // The failed chunk uses up no ID.
    EXPECT_EQ(outcome.added[0].id, "r0003");
    EXPECT_NEAR(outcome.added[0].t0, 6.06, 1e-9);
    EXPECT_EQ(outcome.added[1].id, "r0004");
    EXPECT_EQ(outcome.added[1].source, AudioSource::system());
    EXPECT_EQ(outcome.added[1].attribution,
              SpeakerAttribution("system-A", "Gegenüber", SpeakerAttribution::Status::unknown,
                                 "Systemaudio (Audio)"));
    EXPECT_EQ(outcome.added[1].text, "Guten Tag");
    // The sidecar places the system file at 20 s, so its first sample carries that time.
    EXPECT_EQ(outcome.added[1].t0, 20.0);
    EXPECT_EQ(outcome.opened,
              (std::vector<TimelineMarker>{{MarkerKind::gap, 0, failedGap("00:00", "00:06")}}));
}

TEST_F(MeetingAudioRecoveryTest, VoicedRangeAndBlankText) {
    Meeting meeting = meetingOf();
    // 1 s quiet, 2 s speech, 1 s quiet: the hook hears only the speech.
    std::vector<std::int16_t> samples(64000, 0);
    // Samples 16000 to 48000 are seconds 1 to 3.
    std::fill(samples.begin() + 16000, samples.begin() + 48000, kLoud);
    writeTrack(track(meeting, "mic") / "rec-a.wav", samples);
    meeting.markers = {{MarkerKind::gap, 0, "wiederhergestellt"}};
    Hook blank{[](std::size_t) { return std::string(" \n "); }};
    const auto outcome = run(meeting, blank);
    // 32000 samples are the two loud seconds; the quiet ones on both sides are cut off before the
    // call.
    EXPECT_EQ(blank.sizes, std::vector<std::size_t>{32000});
    EXPECT_TRUE(outcome.added.empty());
    // The chunk counts as processed, so the crash gap is covered.
    EXPECT_EQ(outcome.resolved, meeting.markers);
    EXPECT_TRUE(outcome.opened.empty());

    Hook speaking{[](std::size_t) { return std::string("Ja"); }};
    // The same meeting can be run again, because a run returns its findings and leaves the meeting
    // as it is.
    const auto spoken = run(meeting, speaking);
    ASSERT_EQ(spoken.added.size(), 1u);
    // Cutting off the quiet start moves the segment's time along: it begins at 1.0, not at 0.
    EXPECT_EQ(spoken.added[0].t0, 1.0);
    EXPECT_EQ(spoken.added[0].t1, 3.0);
}

TEST_F(MeetingAudioRecoveryTest, Cancellation) {
    const Meeting meeting = meetingOf();
    writeTrack(track(meeting, "mic") / "rec-a.wav", loud(20));
    writeTrack(track(meeting, "system") / "rec-a.wav", loud(4), sectionAt(30));

    // Cancelled while the hook runs, which then fails: no failed chunk, the rest is cancelled.
    std::stop_source source;
    Hook cancelling{[&](std::size_t call) -> std::string {
        // The first chunk succeeds, so its text has to survive the cancellation that follows.
        if (call == 1) return "Eins";
        source.request_stop();
        throw std::runtime_error("cancelled");
    }};
    auto outcome = run(meeting, cancelling, nullptr, source.get_token());
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(outcome.failedChunks, 0);
    EXPECT_EQ(outcome.added.size(), 1u);
    // After the failing second call neither the rest of the microphone track nor the system track
    // is tried.
    EXPECT_EQ(cancelling.sizes.size(), 2u);
    const std::string reason = " (Nachtragen abgebrochen)";
    // Each track gets one marker for what was not done. On the microphone it starts at 6.06 s, the
    // end of the chunk that succeeded, and so takes in the chunk that was interrupted.
    EXPECT_EQ(outcome.opened,
              (std::vector<TimelineMarker>{
                  {MarkerKind::gap, 6.06, "Text fehlt von 00:06 bis 00:20 · Mikrofon" + reason},
                  {MarkerKind::gap, 30, "Text fehlt von 00:30 bis 00:34 · Systemton" + reason}}));

    // A hook that succeeds while cancellation arrives: its text is kept, the run stops.
    std::stop_source late;
    Hook keeping{[&](std::size_t) {
        late.request_stop();
        return std::string("Zwei");
    }};
    outcome = run(meeting, keeping, nullptr, late.get_token());
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(outcome.added.size(), 1u);
    EXPECT_EQ(keeping.sizes.size(), 1u);

    // Cancelled before the first chunk: no hook call at all.
    std::stop_source early;
    early.request_stop();
    Hook never{[](std::size_t) -> std::string {
        ADD_FAILURE() << "no call expected";
        return "";
    }};
    outcome = run(meeting, never, nullptr, early.get_token());
    EXPECT_TRUE(outcome.cancelled);
    // Nothing was done, so both tracks are marked over their whole length.
    EXPECT_EQ(outcome.opened.size(), 2u);
}

TEST_F(MeetingAudioRecoveryTest, DeviceChangeOnLegacyAudio) {
    Meeting meeting = meetingOf();
    writeTrack(track(meeting, "mic") / "rec-a.wav", loud(20));  // no sidecar: placed at 0
    writeTrack(track(meeting, "system") / "rec-a.wav", loud(4));
    // Without a sidecar, a device change makes the placement of later audio uncertain. For the
    // microphone the change at 5 s counts, although the one at 12 s stands first in the list; the
    // system track has one at 1 s.
    meeting.markers = {{MarkerKind::routeChange, 12, "Mikrofon: Headset"},
                       {MarkerKind::gap, 5, "Mikrofon · Gerätewechsel, Text fehlt"},
                       {MarkerKind::routeChange, 1, "Systemton: Lautsprecher"},
                       {MarkerKind::gap, 8, "Text fehlt von 00:08 bis 00:10 · Mikrofon (alt)"}};
    Hook hook{[](std::size_t) { return std::string("Text"); }};
    const auto outcome = run(meeting, hook);
    // The earlier of the two tracks' first changes, 5 s and 1 s.
    EXPECT_EQ(outcome.uncertainAfter, 1.0);
    // One segment for each track, made from the audio before its own first change.
    ASSERT_EQ(outcome.added.size(), 2u);
    EXPECT_EQ(outcome.added[0].t0, 0.0);
    EXPECT_NEAR(outcome.added[0].t1, 5.0, 1e-9);  // mic audio kept up to its first change
    EXPECT_EQ(outcome.added[1].t1, 1.0);          // system audio up to 1 s
    // The old gap lies in the stretch whose placement is uncertain: not resolved.
    EXPECT_TRUE(outcome.resolved.empty());
}

// Reads the end time after the first " bis " and adds one second, because labels cut off
// fractions: 00:20 may stand for anything up to 00:21. Empty fields are skipped and reading stops
// at the first other character, so "::12::30x" is 12 * 60 + 30 + 1 = 751. More than three fields
// give no end.
TEST(MeetingAudioRecovery, GapEnd) {
    const struct {
        const char* detail;
        std::optional<double> end;
    } cases[] = {
        {"Text fehlt von 00:10 bis 00:20 · Mikrofon (x)", 21},
        {"Text fehlt von 59:00 bis 1:00:05", 3606},
        {"Text fehlt von 00:10", std::nullopt},
        {"bis 5", std::nullopt},
        {"a bis ::12::30x bis 00:01", 751},
        {"a bis 1:2:3:4", std::nullopt},
        {"a bis 99999999999999999999999:00", 1e23 * 60 + 1},
        {"a bis", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto end = MeetingAudioRecovery::gapEnd(c.detail);
        // Ends the test on a mismatch, so that the expected value below is read only when both
        // sides have one.
        ASSERT_EQ(end.has_value(), c.end.has_value()) << c.detail;
        if (end) {
            EXPECT_DOUBLE_EQ(*end, *c.end) << c.detail;
        }
    }
}

// Gives the parts of a to b that no range covers, in order. The ranges may come unsorted, overlap,
// reach past the ends or be endless: 6-7, 2-3 and 12-13 in 0 to 10 leave 0-2, 3-6 and 7-10.
TEST(MeetingAudioRecovery, Uncovered) {
    const struct {
        const char* name;
        double a;
        double b;
        std::vector<Range> ranges;
        std::vector<Range> parts;
    } cases[] = {
        {"nothing covers", 0, 10, {}, {{0, 10}}},
        {"holes between and after", 0, 10, {{6, 7}, {2, 3}, {12, 13}}, {{0, 2}, {3, 6}, {7, 10}}},
        {"overlapping ranges", 0, 10, {{-1, 4}, {3, 5}, {4.5, 11}}, {}},
        {"touching ranges do not overlap", 0, 10, {{-2, 0}, {10, 12}}, {{0, 10}}},
        {"empty range", 5, 5, {}, {}},
        {"endless range", 0, 10, {{5, std::numeric_limits<double>::infinity()}}, {{0, 5}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MeetingAudioRecovery::uncovered(c.a, c.b, c.ranges), c.parts) << c.name;
}

// A run with one microphone file placed at 0 that lasts until the given end. The system track has
// an entry but no audio, and nothing is processed, failed or cancelled until a test adds it.
MeetingAudioRecovery::RunRecord micAudioUntil(double end) {
    MeetingAudioRecovery::RunRecord run;
    run.audio["mic"] = TrackAudio{
        {{"/m.wav", 44, 0, static_cast<std::int64_t>(end * 16000), 0.0, false}}, std::nullopt};
    run.audio["system"] = TrackAudio{};
    return run;
}

TEST(MeetingAudioRecovery, NewGapMarkers) {
    const TimelineMarker crash{MarkerKind::gap, 40, "wiederhergestellt"};
    // Failed chunks 0.3 s apart merge, 0.6 s apart they do not, and a stretch of 0.2 s gives no
    // marker. Stretches already under an open gap are left out. The gap ending at 01:09 blocks up
    // to 70 s because of the added second, so of 60 to 80 only 70 to 80 is new.
    const struct {
        const char* name;
        std::vector<Range> failed;
        std::vector<TimelineMarker> markers;
        std::vector<TimelineMarker> opened;
    } cases[] = {
        {"close chunks merge",
         {{19.3, 28}, {10, 19}},
         {},
         {{MarkerKind::gap, 10, failedGap("00:10", "00:28")}}},
        {"chunks 0.6 s apart stay apart",
         {{10, 19}, {19.6, 28}},
         {},
         {{MarkerKind::gap, 10, failedGap("00:10", "00:19")},
          {MarkerKind::gap, 19.6, failedGap("00:19", "00:28")}}},
        {"0.2 s is too short", {{10, 10.2}}, {}, {}},
        {"inside a still-open crash gap", {{40, 50}}, {crash}, {}},
        {"up to a still-open crash gap",
         {{30, 50}},
         {crash},
         {{MarkerKind::gap, 30, failedGap("00:30", "00:40")}}},
        {"blocked by an open gap of this track up to its end",
         {{60, 80}},
         {{MarkerKind::gap, 60, failedGap("01:00", "01:09")}},
         {{MarkerKind::gap, 70, failedGap("01:10", "01:20")}}},
        {"an open gap of the other track does not block",
         {{60, 62}},
         {{MarkerKind::gap, 60, failedGap("01:00", "01:09", " · Systemton")}},
         {{MarkerKind::gap, 60, failedGap("01:00", "01:02")}}},
        {"hours", {{3599.5, 3725}}, {}, {{MarkerKind::gap, 3599.5, failedGap("59:59", "1:02:05")}}},
    };
    for (const auto& c : cases) {
        // The audio reaches far beyond the cases' times, so its end plays no part in them.
        auto run = micAudioUntil(10000);
        run.failed["mic"] = c.failed;
        // Nothing covers the markers, so none is resolved and all stay open.
        EXPECT_EQ(MeetingAudioRecovery::openedMarkers(c.markers, {}, run), c.opened) << c.name;
    }

    // Cancelled markers follow the failed ones and are not blocked by them; a resolved gap
    // blocks nothing.
    auto run = micAudioUntil(10000);
    // The system track both failed and was cancelled over the same stretch, and so gets a marker
    // for each.
    run.failed["system"] = {{10, 20}};
    run.cancelled["mic"] = {{10, 20}};
    run.cancelled["system"] = {{10, 20}};
    // Names no track and covers the same 10 to 20 s, so it would block the new markers if it still
    // counted as open.
    const TimelineMarker resolved{MarkerKind::gap, 10, "Text fehlt von 00:10 bis 00:20"};
    EXPECT_EQ(MeetingAudioRecovery::openedMarkers({resolved}, {resolved}, run),
              (std::vector<TimelineMarker>{
                  {MarkerKind::gap, 10, failedGap("00:10", "00:20", " · Systemton")},
                  {MarkerKind::gap, 10,
                   "Text fehlt von 00:10 bis 00:20 · Mikrofon (Nachtragen abgebrochen)"},
                  {MarkerKind::gap, 10,
                   "Text fehlt von 00:10 bis 00:20 · Systemton (Nachtragen abgebrochen)"}}));
}

TEST(MeetingAudioRecovery, Resolution) {
    // Without an end in its text, this gap runs from 30 s to the end of the audio, here 95 s.
    const TimelineMarker crash{MarkerKind::gap, 30, "wiederhergestellt"};
    const auto mic = [](double t0, double t1) {
        return knownSegment("s", AudioSource::microphone(), t0, t1);
    };
    auto run = micAudioUntil(95);
    // Processed chunks and segments together must cover the gap, and holes are allowed as long as
    // they stay under 1.5 s.
    run.processed["mic"] = {{30, 60}, {61.4, 80}};
    // 60 to 61.4 is a hole of 1.4 s; a segment covers 80 to 95 except the last 1.5 s.
    EXPECT_TRUE(MeetingAudioRecovery::isResolved(crash, {mic(80, 95)}, run));
    // The last 1.5 s are too long a hole; the next line's 1.4 s are still accepted.
    EXPECT_FALSE(MeetingAudioRecovery::isResolved(crash, {mic(80, 93.5)}, run));
    EXPECT_TRUE(MeetingAudioRecovery::isResolved(crash, {mic(80, 93.6)}, run));
    // Room and system segments do not cover the microphone.
    EXPECT_FALSE(MeetingAudioRecovery::isResolved(
        crash, {knownSegment("s", AudioSource::room(), 80, 95)}, run));

    // Any overlap with a failed chunk keeps the gap open.
    auto failed = run;
    // Overlaps the gap by just 0.01 s.
    failed.failed["mic"] = {{94.99, 100}};
    EXPECT_FALSE(MeetingAudioRecovery::isResolved(crash, {mic(80, 95)}, failed));
    // So does the uncertain stretch of a device change.
    auto uncertain = run;
    // 90 to 120 reaches into the crash gap, which runs until 95.
    uncertain.audio["mic"].uncertain = std::pair(90.0, 120.0);
    EXPECT_FALSE(MeetingAudioRecovery::isResolved(crash, {mic(80, 95)}, uncertain));
    // Ends at 41 s, well before the uncertain stretch, and the processed chunk from 30 to 60
    // covers it without any segment.
    const TimelineMarker before{MarkerKind::gap, 30,
                                "Text fehlt von 00:30 bis 00:40 · Mikrofon (x)"};
    EXPECT_TRUE(MeetingAudioRecovery::isResolved(before, {}, uncertain));

    // A track the run has no audio for never resolves a marker naming it.
    const TimelineMarker system{MarkerKind::gap, 30, "Text fehlt von 00:30 bis 00:31 · Systemton"};
    MeetingAudioRecovery::RunRecord empty;
    EXPECT_FALSE(MeetingAudioRecovery::isResolved(system, {}, empty));
    // With no audio on any track, a crash gap stays open as well, although it names none.
    EXPECT_FALSE(MeetingAudioRecovery::isResolved(crash, {}, empty));
    // Without a readable end the gap is one second long.
    const TimelineMarker bare{MarkerKind::gap, 10, "Text fehlt"};
    // The gap from 10 to 11 lies inside the segment from 9 to 11.
    EXPECT_TRUE(MeetingAudioRecovery::isResolved(bare, {mic(9, 11)}, micAudioUntil(95)));
}

TEST(MeetingAudioRecovery, Apply) {
    Meeting meeting = meetingOf();
    meeting.segments = {knownSegment("r0001", AudioSource::microphone(), 5, 6)};
    const TimelineMarker crash{MarkerKind::gap, 0, "wiederhergestellt"};
    const TimelineMarker other{MarkerKind::highlight, 1, "Wichtig"};
    // Two equal crash markers but only one resolved entry below, so just the first of them may be
    // marked as recovered.
    meeting.markers = {crash, other, crash};
    MeetingAudioRecovery::Outcome outcome;
    // The first two IDs clash with the meeting's r0001, and the second also with the first. r0000
    // is free and stays as it is.
    outcome.added = {knownSegment("r0001", AudioSource::microphone(), 5, 5.5),
                     knownSegment("r0001", AudioSource::microphone(), 1, 2),
                     knownSegment("r0000", AudioSource::microphone(), 5, 5.2)};
    outcome.resolved = {crash};
    outcome.opened = {{MarkerKind::gap, 7, failedGap("00:07", "00:09")}};

    const Meeting once = MeetingAudioRecovery::apply(outcome, meeting);
    std::vector<std::string> ids;
    for (const auto& s : once.segments)
        ids.push_back(s.id);
    // A clashing ID is replaced by the segment's place among the added ones and the number of
    // segments so far: the second added one comes when there are two, hence r0002-2. Segments are
    // sorted by start, and at the same start by ID.
    EXPECT_EQ(ids, (std::vector<std::string>{"r0002-2", "r0000", "r0001", "r0001-1"}));
    const std::string suffix(MeetingAudioRecovery::recoveredSuffix);
    // Markers keep their order, and the opened one goes to the end.
    EXPECT_EQ(
        once.markers,
        (std::vector<TimelineMarker>{
            {MarkerKind::gap, 0, "wiederhergestellt" + suffix}, other, crash, outcome.opened[0]}));

    // Applying the same outcome again is not without effect: all three added IDs are now taken, so
    // the segments come in once more under new IDs.
    const Meeting twice = MeetingAudioRecovery::apply(outcome, once);
    EXPECT_EQ(twice.segments.size(), 7u);
    ids.clear();
    for (const auto& s : twice.segments)
        ids.push_back(s.id);
    // The new numbers go on from the four segments present: r0001-4, r0002-5 and, for the r0000
    // that is now taken, r0003-6.
    EXPECT_EQ(ids, (std::vector<std::string>{"r0002-2", "r0002-5", "r0000", "r0001", "r0001-1",
                                             "r0001-4", "r0003-6"}));
    // The opened marker is not added again; the second crash gap takes the resolved entry.
    EXPECT_EQ(twice.markers,
              (std::vector<TimelineMarker>{{MarkerKind::gap, 0, "wiederhergestellt" + suffix},
                                           other,
                                           {MarkerKind::gap, 0, "wiederhergestellt" + suffix},
                                           outcome.opened[0]}));
}

}  // namespace
}  // namespace varn
