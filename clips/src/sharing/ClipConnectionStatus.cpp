/*
 * Turns the result of a connection test into a German message that names the problem and, for most
 * failures, the next step. The kind selects the sentence, and the payload supplies the detail that
 * some of them insert, such as a status number or an error text.
 */
#include "varn/sharing/ClipConnectionStatus.h"

namespace varn {

namespace {

// A string is passed through and a number is written in decimal, so 502 becomes "502". A payload
// holding neither gives an empty text.
std::string textOf(const ClipConnectionStatus::Payload& payload) {
    if (const auto* text = std::get_if<std::string>(&payload)) return *text;
    if (const auto* number = std::get_if<std::int64_t>(&payload)) return std::to_string(*number);
    return {};
}

}  // namespace

std::string ClipConnectionStatus::message() const {
    const std::string value = textOf(payload_);
    // Only ok, notAWorker, server and network insert the payload; the other texts ignore it. With
    // no default case, compiler warnings can point out a kind added without a text.
    switch (kind_) {
        case Kind::ok:
            return "Verbindung steht. " + value + " nimmt dein Upload-Token an.";
        case Kind::notAWorker:
            return "Unter dieser Adresse antwortet kein Varn-Clip-Worker (Status " + value +
                   "). Adresse prüfen.";
        case Kind::server:
            return "Der Worker meldet Fehler " + value + ". In einer Minute erneut testen.";
        case Kind::network:
            return "Test abgebrochen: " + value;
        case Kind::notConfigured:
            return "Adresse und Upload-Token eintragen, dann testen.";
        case Kind::invalidAddress:
            return "Das ist keine gültige Adresse. Beispiel: " + std::string(kExampleHost);
        case Kind::insecure:
            return "Nur https-Adressen. Der Worker auf Cloudflare hat immer https.";
        case Kind::unauthorized:
            return "Token passt nicht. Im Worker gesetzt mit wrangler secret put UPLOAD_TOKEN, "
                   "hier genau dasselbe eintragen.";
        case Kind::forbidden:
            return "Zugriff blockiert (Status 403). Vor dem Worker sitzt ein Schutz wie "
                   "Cloudflare Access oder eine Firewall-Regel. Für diese Adresse freigeben, "
                   "dann erneut testen.";
        case Kind::redirected:
            return "Die Adresse leitet weiter. Trag die Worker-Adresse direkt ein, Varn folgt "
                   "keiner Umleitung.";
        case Kind::offline:
            return "Keine Verbindung. Bist du online und stimmt die Adresse?";
        case Kind::timeout:
            return "Der Worker antwortet nicht innerhalb von " +
                   std::to_string(kProbeTimeoutSeconds) + " Sekunden. Erneut testen.";
    }
    return {};
}

}  // namespace varn
