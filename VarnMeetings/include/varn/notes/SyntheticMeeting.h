// One fixed, invented meeting for the desktop app to show without any recording: Alex Muster
// (the owner, microphone track) and Sam Beispiel (call participant, system track) plan the
// budget of a yoga course. Pure data; any thread.
#pragma once

#include <string_view>

#include "varn/core/MeetingPrivacyProfile.h"
#include "varn/meetings/Attendee.h"
#include "varn/meetings/Meeting.h"

namespace varn {

class SyntheticMeeting {
public:
    SyntheticMeeting() = delete;

    static const Attendee& owner();
    static const Attendee& guest();
    // The text of segment s02.
    static constexpr std::string_view budgetSentence =
        "Ich hatte für den Kurs ursprünglich 15 Euro pro Stunde geplant, aber wir haben dann 50 "
        "Euro pro Stunde beschlossen.";
    // Seconds from start to end.
    static constexpr double kDuration = 610;

    // The meeting under `profile`, starting at `start`. Equal arguments give equal meetings.
    // Never fails.
    static Meeting make(MeetingPrivacyProfile profile, Timestamp start);
};

}  // namespace varn
