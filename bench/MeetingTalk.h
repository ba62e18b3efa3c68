// Spoken lines of a made-up planning meeting, with the numbers, to-do cues and decisions the
// note benchmarks work on, so that every meeting benchmark reads the same talk.
#pragma once

#include <string>

namespace varn::bench {

inline const std::string kMeetingTalk[] = {
    "Wir rechnen mit 500 Teilnehmern in Berlin und brauchen dafür eine größere Halle. "
    "Die Miete beträgt 800 Euro pro Tag, nein, 900 Euro.",
    "Ich schicke dir morgen das Angebot für die Technik. Das Catering kostet ungefähr "
    "12 Euro je Person, das Budget liegt bei 5000 Euro.",
    "Also wir treffen uns am Montag wegen der Beleuchtung und dem Teppich. Der Transport "
    "der Messewand dauert ehrlich gesagt 3 Stunden.",
    "Das haben wir so beschlossen. Die Flyer für den Workshop kommen vom Team aus Hamburg.",
    "Ja.",
};

}  // namespace varn::bench
