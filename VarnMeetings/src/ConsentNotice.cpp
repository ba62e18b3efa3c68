/*
 * Builds the German message that announces a recording and asks for agreement. The recording mode
 * picks the wording, the profile's cloud rule picks the storage sentence of the two modes without
 * video, and the retention days appear in the video text alone.
 */
#include "varn/meetings/ConsentNotice.h"

namespace varn {

std::string ConsentNotice::chatText(RecordingMode mode, MeetingPrivacyProfile profile,
                                    std::int64_t videoRetentionDays) {
    // The promise that nothing goes to a cloud needs a profile that never allows a cloud language
    // model. Under other rules the sentence speaks of the transcript only.
    const std::string storage = capabilities(profile).cloudLLM == CloudLLMRule::never
                                    ? "Alles bleibt auf meinem Rechner, nichts geht in eine Cloud."
                                    : "Das Transkript bleibt auf meinem Rechner.";
    switch (mode) {
        case RecordingMode::memoryOnlyTranscript:
            return "Kurzer Hinweis: Ich schreibe mit einem lokalen Tool mit. Es wird kein Audio "
                   "gespeichert, nur Text. " +
                   storage + " Ist das ok für dich?";
        case RecordingMode::consentAudio:
            return "Kurzer Hinweis: Ich würde das Gespräch gern mit einem lokalen Tool aufnehmen "
                   "und mitschreiben. " +
                   storage + " Das Audio wird nach der Verarbeitung gelöscht. Ist das ok für dich?";
        case RecordingMode::consentVideo:
            // This text brings its own storage sentence and leaves `storage` unused.
            return "Kurzer Hinweis: Ich würde das Gespräch gern lokal mit Bild und Ton aufnehmen "
                   "und mitschreiben. Bild und Ton bleiben auf meinem Rechner, nichts geht in eine "
                   "Cloud, und die Aufnahme wird nach " +
                   std::to_string(videoRetentionDays) +
                   " Tagen automatisch gelöscht. Ist das ok für dich?";
    }
    // Reached only when `mode` holds none of the three values above.
    return {};
}

}  // namespace varn
