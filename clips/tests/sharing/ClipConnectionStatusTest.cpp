/*
 * Pins the German text that each listed connection status shows to the user, along with the two
 * yes-or-no questions and the equality of statuses. A table pairs a status with its full message,
 * and one loop runs the same checks on every row.
 */
#include "varn/sharing/ClipConnectionStatus.h"

#include <gtest/gtest.h>

namespace varn {
namespace {

using Kind = ClipConnectionStatus::Kind;

TEST(ClipConnectionStatusTest, EveryMessage) {
    // Messages are compared whole, so a change of wording needs the same change in its row.
    // Statuses made with a value must show it: 404, 502, the host with its port, or the network
    // text.
    const struct {
        ClipConnectionStatus status;
        std::string message;
    } cases[] = {
        {ClipConnectionStatus::ok("clips.example.org:8443"),
         "Verbindung steht. clips.example.org:8443 nimmt dein Upload-Token an."},
        {ClipConnectionStatus::notAWorker(404),
         "Unter dieser Adresse antwortet kein Varn-Clip-Worker (Status 404). Adresse prüfen."},
        {ClipConnectionStatus::server(502),
         "Der Worker meldet Fehler 502. In einer Minute erneut testen."},
        {ClipConnectionStatus::network("SSL kaputt"), "Test abgebrochen: SSL kaputt"},
        {ClipConnectionStatus(Kind::notConfigured),
         "Adresse und Upload-Token eintragen, dann testen."},
        {ClipConnectionStatus(Kind::invalidAddress),
         "Das ist keine gültige Adresse. Beispiel: clips.beispiel.de"},
        {ClipConnectionStatus(Kind::insecure),
         "Nur https-Adressen. Der Worker auf Cloudflare hat immer https."},
        {ClipConnectionStatus(Kind::unauthorized),
         "Token passt nicht. Im Worker gesetzt mit wrangler secret put UPLOAD_TOKEN, hier genau "
         "dasselbe eintragen."},
        {ClipConnectionStatus(Kind::forbidden),
         "Zugriff blockiert (Status 403). Vor dem Worker sitzt ein Schutz wie Cloudflare Access "
         "oder eine Firewall-Regel. Für diese Adresse freigeben, dann erneut testen."},
        {ClipConnectionStatus(Kind::redirected),
         "Die Adresse leitet weiter. Trag die Worker-Adresse direkt ein, Varn folgt keiner "
         "Umleitung."},
        {ClipConnectionStatus(Kind::offline),
         "Keine Verbindung. Bist du online und stimmt die Adresse?"},
        {ClipConnectionStatus(Kind::timeout),
         "Der Worker antwortet nicht innerhalb von 15 Sekunden. Erneut testen."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.status.message(), c.message);
        // Both sides are worked out from the row, so a new row is covered without more code: isOK
        // may be true for Kind::ok and for no other kind.
        EXPECT_EQ(c.status.isOK(), c.status.kind() == Kind::ok);
        // Blocked access (403) is not a token problem, though it too is a refusal.
        EXPECT_EQ(c.status.tokenProblem(), c.status.kind() == Kind::unauthorized);
    }
    EXPECT_EQ(ClipConnectionStatus::server(502), ClipConnectionStatus::server(502));
    // Equality takes in the kind as well as the value: the same 502 under two kinds differs, and
    // so do two ok statuses with different hosts.
    EXPECT_NE(ClipConnectionStatus::server(502), ClipConnectionStatus::notAWorker(502));
    EXPECT_NE(ClipConnectionStatus::ok("a"), ClipConnectionStatus::ok("b"));
}

}  // namespace
}  // namespace varn
