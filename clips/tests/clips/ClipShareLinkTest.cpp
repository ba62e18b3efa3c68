/*
 * Pins down the share link's stored form, the text that binds a link to its clip, the ids used for
 * remote clips, and the wording of share errors. A link cuts its time and trim to file precision
 * when it is made, so encoding and decoding give back an equal value. The binding message is then
 * built from those cut fields plus the clip id, which the link doesn't hold itself. The tests
 * change single fields of otherwise good links to show which one causes a refusal. No network or
 * disk is used.
 */
#include "varn/clips/ClipShareLink.h"

#include <gtest/gtest.h>

#include "varn/clips/ClipJSONCoder.h"
#include "varn/clips/ClipRemoteID.h"
#include "varn/clips/ClipShareError.h"
#include "varn/clips/ClipStoredLink.h"
#include "varn/platform/Text.h"

namespace varn {
namespace {

constexpr char kClipID[] = "6F9619FF-8B86-4D01-B42D-00C04FC964FF";

// The defaults give a live link without a trim. The creation time has a fraction on purpose, so
// the links made here also pass through the cutting to whole seconds.
ClipShareLink link(std::optional<ClipTrim> trim = std::nullopt,
                   ClipShareLink::State state = ClipShareLink::State::live,
                   std::optional<std::string> url = "https://clips.example.org/c/abcdef") {
    return ClipShareLink("abcdef", std::move(url), "clips.example.org", 1000.9, state, trim);
}

TEST(ClipShareLinkTest, InitialiserCutsTimeAndTrimSoTheFileFormReadsBackEqual) {
    const ClipShareLink made = link(ClipTrim(1.23456, 5.0004, 10));
    // The time is cut, not rounded: 1000.9 becomes 1000. The trim is rounded to milliseconds, so
    // 1.23456 becomes 1.235 and 5.0004 becomes 5.0.
    EXPECT_EQ(made.createdAt, 1000);
    EXPECT_EQ(made.sharedTrimStart, 1.235);
    EXPECT_EQ(made.sharedTrimEnd, 5.0);
    const Json json = ClipJSONCoder::parse(ClipJSONCoder::encode(made.toJson()));
    EXPECT_EQ(ClipShareLink::fromJson(json), made);
    // 1000 seconds after the epoch are 16 minutes and 40 seconds.
    EXPECT_EQ(json["createdAt"], "1970-01-01T00:16:40Z");

    const ClipShareLink bare = link(std::nullopt, ClipShareLink::State::pending, std::nullopt);
    const Json bareJson = bare.toJson();
    // Absent values leave their key out instead of writing null, and decoding takes the missing
    // key as no value.
    for (const char* key : {"url", "sharedTrimStart", "sharedTrimEnd"})
        EXPECT_FALSE(bareJson.contains(key)) << key;
    EXPECT_EQ(ClipShareLink::fromJson(bareJson), bare);
}

TEST(ClipShareLinkTest, DecodingRefusesMissingKeysAndUnknownStates) {
    const Json good = link().toJson();
    for (const char* key : {"remoteID", "workerHost", "createdAt", "state"}) {
        // A fresh copy each round, so exactly one key is missing when decoding throws.
        Json json = good;
        json.erase(key);
        EXPECT_THROW(ClipShareLink::fromJson(json), JsonError) << key;
    }
    Json unknown = good;
    // An unknown state is an error and not mapped to a default, so such a link can't pass as live
    // or pending.
    unknown["state"] = "revoked";
    EXPECT_THROW(ClipShareLink::fromJson(unknown), JsonError);
}

TEST(ClipShareLinkTest, LiveNeedsAUrlAndCoverAllowsTwoMillisecondsOfSlack) {
    EXPECT_TRUE(link().isLive());
    EXPECT_FALSE(link(std::nullopt, ClipShareLink::State::live, std::nullopt).isLive());
    // This link has a url, so the pending state alone keeps it from being live.
    EXPECT_FALSE(link(std::nullopt, ClipShareLink::State::pending).isLive());

    const ClipShareLink shared = link(ClipTrim(1.0, 4.0, 10));
    // Both bounds are off by one millisecond, which is within the slack.
    EXPECT_TRUE(shared.covers(ClipTrim(1.001, 3.999, 10)));
    // This range lies inside the shared one and is still refused, because its start is three
    // milliseconds off. Cover means the same cut within the slack, not containment.
    EXPECT_FALSE(shared.covers(ClipTrim(1.003, 4.0, 10)));
    // A link without a trim covers nothing, not even the full length of the clip.
    EXPECT_FALSE(link().covers(ClipTrim(0, 10, 10)));
    ClipShareLink oneBound = shared;
    oneBound.sharedTrimEnd.reset();
    EXPECT_FALSE(oneBound.covers(ClipTrim(0, 10, 10)));
}

TEST(ClipShareLinkTest, MessageBindsTheClipAndEveryField) {
    // The clip id is lower-cased and the trim is written in whole milliseconds, so 1.235 and 5.0
    // become 1235-5000. The trim is the eighth part.
    EXPECT_EQ(ClipStoredLink::message(link(ClipTrim(1.23456, 5.0004, 10)), kClipID),
              "varn.clip-link.v1|6f9619ff-8b86-4d01-b42d-00c04fc964ff|clips.example.org|abcdef|"
              "live|https://clips.example.org/c/abcdef|1000|trim=1235-5000");
    // Without both bounds the trim part is left out: seven parts.
    const std::string pending = ClipStoredLink::message(
        link(std::nullopt, ClipShareLink::State::pending, std::nullopt), kClipID);
    EXPECT_EQ(text::split(pending, '|').size(), 7u);
    // A missing url is written as a dash, which keeps the number and order of the parts fixed.
    EXPECT_TRUE(text::endsWith(pending, "|pending|-|1000"));
    ClipShareLink oneBound = link(ClipTrim(1, 2, 10));
    // The end bound is still set, but one bound alone counts as no trim.
    oneBound.sharedTrimStart.reset();
    EXPECT_EQ(text::split(ClipStoredLink::message(oneBound, kClipID), '|').size(), 7u);
    // A stored number beyond 64 bits has no message.
    ClipShareLink far = link(ClipTrim(1, 2, 10));
    // The seconds would still fit, but in milliseconds this is 1e20, above the signed 64-bit limit
    // of about 9.2e18.
    far.sharedTrimEnd = 1e17;
    EXPECT_THROW(ClipStoredLink::message(far, kClipID), JsonError);
    // Starts again from a good link without a trim, so the creation time is the only value out of
    // range.
    far = link();
    far.createdAt = 1e19;
    EXPECT_THROW(ClipStoredLink::message(far, kClipID), JsonError);
}

TEST(ClipRemoteIDTest, ValidityAndFreshIds) {
    // Lengths from 6 to 64 pass, with letters, digits, dash and underscore. The first and fourth
    // rows sit just outside those limits; the later non-empty rows are long enough and fail on a
    // character.
    const std::pair<std::string, bool> cases[] = {
        {"abcde", false},
        {"abc-_9", true},
        {std::string(64, 'Z'), true},
        {std::string(65, 'Z'), false},
        {"abcdé1", false},
        {"abc def", false},
        {"abc/def", false},
        {"", false},
    };
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(ClipRemoteID::isValid(text), valid) << text;
    const std::string id = ClipRemoteID::make();
    EXPECT_EQ(id.size(), 22u);
    EXPECT_TRUE(ClipRemoteID::isValid(id));
    // Two calls must differ, so an id can't be derived from fixed input.
    EXPECT_NE(ClipRemoteID::make(), id);
}

TEST(ClipShareErrorTest, TextsAndRetryHints) {
    using E = ClipShareError;
    // Each row gives an error, its full German text and whether a retry is offered. Passed-in text
    // or numbers end up inside the sentence. Sizes are divided by 1024 and cut, so 600000 bytes
    // read as 585 KB and 1023 bytes as 0 KB.
    const std::tuple<E, std::string, bool> cases[] = {
        {E::privacyLocalOnly("Lokal bleibt auf diesem Mac."),
         "Lokal bleibt auf diesem Mac. Kein Upload.", false},
        {E::missingFile("clip.mp4"), "clip.mp4 fehlt im Clip-Paket. Der Clip bleibt lokal.", false},
        {E::linkNotSaved("Platte voll"),
         "Link-Status ließ sich nicht sichern (Platte voll). Kein Link ist aktiv. Der Clip bleibt "
         "lokal.",
         true},
        {E::metaTooLarge(600000),
         "Metadaten sind zu groß (585 KB, erlaubt 512 KB). Der Clip bleibt lokal.", false},
        {E::metaTooLarge(1023),
         "Metadaten sind zu groß (0 KB, erlaubt 512 KB). Der Clip bleibt lokal.", false},
        {E::badRequest("kaputt"),
         "Der Clip-Worker versteht die Anfrage nicht (kaputt). Der Clip bleibt lokal.", true},
        {E::server(503),
         "Clip-Worker meldet Fehler 503. Gleich noch einmal versuchen. Der Clip bleibt lokal.",
         true},
        {E::network("weg"), "Upload abgebrochen: weg. Der Clip bleibt lokal.", true},
        {E::otherWorker("a.example"),
         "Der Link liegt auf a.example, eingerichtet ist ein anderer Clip-Worker.", true},
        {E::linkUnreadable("nicht lesbar"),
         "Link-Datei des Clips ist nicht lesbar. Varn widerruft oder ersetzt keinen Link, den es "
         "nicht sicher lesen kann; im Clip-Worker prüfen. Der Clip bleibt lokal.",
         false},
        {E(E::Code::notConfigured),
         "Kein Clip-Worker eingerichtet. Adresse und Upload-Token eintragen, dann erneut teilen.",
         true},
        {E(E::Code::insecureWorker),
         "Clip-Worker braucht eine https-Adresse. Der Clip bleibt lokal.", true},
        {E(E::Code::unauthorized),
         "Upload-Token passt nicht zum Clip-Worker. Token prüfen und erneut versuchen. Der Clip "
         "bleibt lokal.",
         true},
        {E(E::Code::rejectedByWorker),
         "Der Clip-Worker lehnt diesen Clip ab (Privacy-Sperre). Der Clip bleibt lokal.", false},
        {E(E::Code::tooLarge),
         "Der Clip-Worker nimmt so große Daten nicht an. Der Clip bleibt lokal.", false},
        {E(E::Code::quotaExceeded),
         "Tageslimit des Clip-Workers erreicht. Morgen erneut versuchen. Der Clip bleibt lokal.",
         true},
        {E(E::Code::gone),
         "Upload-Sitzung ist abgelaufen oder wurde widerrufen. Bitte erneut teilen. Der Clip "
         "bleibt lokal.",
         true},
        {E(E::Code::offline),
         "Keine Verbindung zum Clip-Worker. Erneut versuchen, sobald du online bist. Der Clip "
         "bleibt lokal.",
         true},
        {E(E::Code::timeout),
         "Clip-Worker antwortet nicht rechtzeitig. Erneut versuchen. Der Clip bleibt lokal.", true},
        {E(E::Code::badResponse), "Unerwartete Antwort vom Clip-Worker. Der Clip bleibt lokal.",
         true},
        {E(E::Code::exportMismatch),
         "Exportdatei passt nicht zum Clip. Bitte erneut teilen. Der Clip bleibt lokal.", true},
    };
    for (const auto& [error, description, canRetry] : cases) {
        EXPECT_EQ(error.description(), description);
        // A handler that only knows what() gets the same text as one that asks for the
        // description.
        EXPECT_STREQ(error.what(), description.c_str());
        EXPECT_EQ(error.canRetry(), canRetry) << description;
    }
    EXPECT_EQ(E::server(500), E::server(500));
    EXPECT_FALSE(E::server(500) == E::server(502));
    // Same text, different kind: equality compares the error code as well as its payload.
    EXPECT_FALSE(E::network("a") == E::badRequest("a"));
}

}  // namespace
}  // namespace varn
