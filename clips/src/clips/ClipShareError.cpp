/*
 * Turns a failure code with an optional text or number into a German message and tells which
 * failures are worth another try. The constructor builds the message once through describe, hands
 * it to the Error base and keeps a copy of it. The code decides which payload alternative is read;
 * one that is not held reads as an empty text or as zero, so a mismatched payload still gives a
 * message.
 */
#include "varn/clips/ClipShareError.h"

namespace varn {

namespace {

constexpr std::string_view kStaysLocal = "Der Clip bleibt lokal.";

// Gives a reference, so the fallback is a static string that outlives the call. A reference to a
// held text is good only as long as the payload itself.
const std::string& payloadText(const ClipShareError::Payload& payload) {
    static const std::string kEmpty;
    const auto* value = std::get_if<std::string>(&payload);
    return value ? *value : kEmpty;
}

std::int64_t payloadNumber(const ClipShareError::Payload& payload) {
    const auto* value = std::get_if<std::int64_t>(&payload);
    return value ? *value : 0;
}

}  // namespace

// The base is initialised first, so describe reads the payload before it is moved into payload_;
// description_ comes from what() and so equals the base's text.
ClipShareError::ClipShareError(Code code, Payload payload)
    : Error(describe(code, payload)),
      code_(code),
      payload_(std::move(payload)),
      description_(what()) {}

// With monostate both payload readers give their fallbacks, so this suits codes whose message
// takes no detail.
ClipShareError::ClipShareError(Code code) : ClipShareError(code, std::monostate{}) {}

std::string ClipShareError::describe(Code code, const Payload& payload) {
    using std::string;
    // Without a default label the compiler can warn about a new code that has no message; a value
    // outside the enumeration falls through to the empty text.
    switch (code) {
        case Code::privacyLocalOnly:
            return payloadText(payload) + " Kein Upload.";
        case Code::missingFile:
            return payloadText(payload) + " fehlt im Clip-Paket. " + string(kStaysLocal);
        case Code::linkNotSaved:
            return "Link-Status ließ sich nicht sichern (" + payloadText(payload) +
                   "). Kein Link ist aktiv. " + string(kStaysLocal);
        case Code::metaTooLarge:
            // The payload counts bytes and integer division cuts the rest: 600000 bytes are
            // reported as 585 KB.
            return "Metadaten sind zu groß (" + std::to_string(payloadNumber(payload) / 1024) +
                   " KB, erlaubt 512 KB). " + string(kStaysLocal);
        case Code::badRequest:
            return "Der Clip-Worker versteht die Anfrage nicht (" + payloadText(payload) + "). " +
                   string(kStaysLocal);
        case Code::server:
            return "Clip-Worker meldet Fehler " + std::to_string(payloadNumber(payload)) +
                   ". Gleich noch einmal versuchen. " + string(kStaysLocal);
        case Code::network:
            return "Upload abgebrochen: " + payloadText(payload) + ". " + string(kStaysLocal);
        // Speaks of a link that already lies elsewhere, so the sentence about the clip staying
        // local is left out.
        case Code::otherWorker:
            return "Der Link liegt auf " + payloadText(payload) +
                   ", eingerichtet ist ein anderer Clip-Worker.";
        case Code::linkUnreadable:
            return "Link-Datei des Clips ist " + payloadText(payload) +
                   ". Varn widerruft oder ersetzt keinen Link, den es nicht sicher lesen kann; im "
                   "Clip-Worker prüfen. " +
                   string(kStaysLocal);
        case Code::notConfigured:
            return "Kein Clip-Worker eingerichtet. Adresse und Upload-Token eintragen, dann erneut "
                   "teilen.";
        case Code::insecureWorker:
            return "Clip-Worker braucht eine https-Adresse. Der Clip bleibt lokal.";
        case Code::unauthorized:
            return "Upload-Token passt nicht zum Clip-Worker. Token prüfen und erneut versuchen. " +
                   string(kStaysLocal);
        case Code::rejectedByWorker:
            return "Der Clip-Worker lehnt diesen Clip ab (Privacy-Sperre). " + string(kStaysLocal);
        case Code::tooLarge:
            return "Der Clip-Worker nimmt so große Daten nicht an. Der Clip bleibt lokal.";
        case Code::quotaExceeded:
            return "Tageslimit des Clip-Workers erreicht. Morgen erneut versuchen. " +
                   string(kStaysLocal);
        case Code::gone:
            return "Upload-Sitzung ist abgelaufen oder wurde widerrufen. Bitte erneut teilen. " +
                   string(kStaysLocal);
        case Code::offline:
            return "Keine Verbindung zum Clip-Worker. Erneut versuchen, sobald du online bist. " +
                   string(kStaysLocal);
        case Code::timeout:
            return "Clip-Worker antwortet nicht rechtzeitig. Erneut versuchen. " +
                   string(kStaysLocal);
        case Code::badResponse:
            return "Unerwartete Antwort vom Clip-Worker. Der Clip bleibt lokal.";
        case Code::exportMismatch:
            return "Exportdatei passt nicht zum Clip. Bitte erneut teilen. " + string(kStaysLocal);
    }
    return {};
}

// Lists the codes for which repeating the same share is pointless. The default covers the others,
// so a newly added code counts as retryable until it is listed here.
bool ClipShareError::canRetry() const {
    switch (code_) {
        case Code::privacyLocalOnly:
        case Code::missingFile:
        case Code::metaTooLarge:
        case Code::linkUnreadable:
        case Code::rejectedByWorker:
        case Code::tooLarge:
            return false;
        default:
            return true;
    }
}

}  // namespace varn
