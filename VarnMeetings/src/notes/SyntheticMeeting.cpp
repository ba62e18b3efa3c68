/*
 * Builds a fixed, made-up planning meeting about a yoga course, with transcript, typed notes and
 * two attendees. Microphone segments are attributed to the owner and system audio to the guest,
 * both through one helper. Just the privacy profile and the start time come from the caller; ids,
 * texts and offsets stay the same.
 */
#include "varn/notes/SyntheticMeeting.h"

namespace varn {

namespace {

enum class Track { microphone, system };

// The track alone decides source, speaker, attribution status and confidence: 0.95 with an assumed
// owner for the microphone, 0.93 with a mere candidate for system audio.
TranscriptSegment segment(std::string id, Track track, double t0, double t1, std::string text) {
    if (track == Track::microphone) {
        return TranscriptSegment(
            std::move(id), AudioSource::microphone(),
            SpeakerAttribution("owner", "Alex Muster", SpeakerAttribution::Status::ownerAssumed,
                               "Mikrofonspur"),
            t0, t1, std::move(text), 0.95f, {});
    }
    return TranscriptSegment(
        std::move(id), AudioSource::system("us.zoom.xos"),
        SpeakerAttribution("system-A", "Sam Beispiel", SpeakerAttribution::Status::candidate,
                           "einziger weiterer Kalendergast"),
        t0, t1, std::move(text), 0.93f, {});
}

}  // namespace

const Attendee& SyntheticMeeting::owner() {
    // Built at the first call and kept until the program ends, so the returned reference stays
    // valid; guest() does the same.
    static const Attendee attendee("Alex Muster");
    return attendee;
}

const Attendee& SyntheticMeeting::guest() {
    static const Attendee attendee("Sam Beispiel");
    return attendee;
}

Meeting SyntheticMeeting::make(MeetingPrivacyProfile profile, Timestamp start) {
    // Two pairs overlap across the tracks: s02 (20 to 32) with s03 (20.2 to 31.8), and the two
    // "Ja." at 40 and 40.1, equal in text but from different speakers. s03 also holds two amounts,
    // of which 50 Euro is the one decided.
    std::vector<TranscriptSegment> segments{
        segment("s01", Track::microphone, 10, 18,
                "Hallo Sam, schön dass es klappt. Heute geht es um das Budget für den Yoga-Kurs."),
        segment("s02", Track::system, 20, 32, std::string(budgetSentence)),
        segment("s03", Track::microphone, 20.2, 31.8,
                "Ich hatte für den Kurs ursprünglich 15 Euro pro Stunde geplant aber wir haben "
                "dann 50 Euro pro Stunde beschlossen."),
        segment("s04", Track::microphone, 40, 41, "Ja."),
        segment("s05", Track::system, 40.1, 41.2, "Ja."),
        segment("s06", Track::system, 60, 75,
                "Starttermin ist der 12. Januar, wir rechnen mit 1.500 Euro Einnahmen im ersten "
                "Monat."),
        segment("s07", Track::microphone, 80, 88,
                "Ich schicke dir bis Freitag den Entwurf für den Flyer."),
        segment("s08", Track::system, 200, 215,
                "Noch was zur Halle: Die Hallenmiete steigt nicht, sie bleibt bei 300 Euro im "
                "Monat."),
        segment("s09", Track::system, 300, 320,
                "Übrigens wollen wir im Frühjahr einen Workshop zur Atemtechnik für Anfänger "
                "anbieten, vielleicht samstags vormittags."),
    };
    // The first three notes follow a segment's end by about two seconds, such as n2 at 77 after
    // s06 ends at 75. n4 at 600 comes long after its topic, s08 at 200 to 215.
    std::vector<MeetingNote> notes{
        MeetingNote("n1", "Budget Yoga-Kurs", 34),
        MeetingNote("n2", "Start 12. Januar, 1.500 € Einnahmen", 77),
        MeetingNote("n3", "todo Flyer-Entwurf an Sam", 90),
        MeetingNote("n4", "Hallenmiete bleibt gleich", 600),
    };
    return Meeting{.schemaVersion = 1,
                   .id = "synthetic-0001",
                   .title = "New note",
                   .startedAt = start,
                   .endedAt = start + kDuration,
                   .profile = profile,
                   .consent = ConsentRecord::memoryOnly(),
                   .owner = owner(),
                   .attendees = {owner(), guest()},
                   .calendarEventTitle = "Yoga-Kurs Planung mit Sam",
                   .segments = std::move(segments),
                   .notes = std::move(notes)};
}

}  // namespace varn
