/*
 * Checks four translations that need no worker: HTTP status and body to a share error, a thrown
 * exception to a share error, a reply body to the URL of the share, and a worker address plus id
 * to a fallback URL. Each is compared with exact results. The German messages are compared whole,
 * so a change of their wording fails here as well.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "varn/platform/HttpClient.h"
#include "varn/sharing/ClipShareStatus.h"

namespace varn {
namespace {

using ShareCode = ClipShareError::Code;

TEST(ClipShareStatusTest, StatusAndBodyMapToShareErrors) {
    // 200 to 299 succeeds whatever the body says. 401, 403, 410, 413 and 429 have messages of
    // their own, while 400, 404 and 422 share one that shows the body's error text, or the status
    // if the body is not an object with a string under "error": 422 with {"error":42} gives
    // "(422)". 500 and 503 show the status and ignore the body. Codes such as 302, 101, 600 and 0
    // count as an unexpected answer.
    const struct {
        int status;
        std::string body;
        std::optional<std::string> description;  // no value: success
    } cases[] = {
        {200, "", std::nullopt},
        {204, "", std::nullopt},
        {299, "{\"error\":\"x\"}", std::nullopt},
        {401, "",
         "Upload-Token passt nicht zum Clip-Worker. Token prüfen und erneut versuchen. "
         "Der Clip bleibt lokal."},
        {403, "", "Der Clip-Worker lehnt diesen Clip ab (Privacy-Sperre). Der Clip bleibt lokal."},
        {410, "",
         "Upload-Sitzung ist abgelaufen oder wurde widerrufen. Bitte erneut teilen. "
         "Der Clip bleibt lokal."},
        {413, "", "Der Clip-Worker nimmt so große Daten nicht an. Der Clip bleibt lokal."},
        {429, "",
         "Tageslimit des Clip-Workers erreicht. Morgen erneut versuchen. "
         "Der Clip bleibt lokal."},
        {404, R"({"error":"clip_unbekannt"})",
         "Der Clip-Worker versteht die Anfrage nicht (clip_unbekannt). Der Clip bleibt lokal."},
        {404, "<html><body>Not Found</body></html>",
         "Der Clip-Worker versteht die Anfrage nicht (404). Der Clip bleibt lokal."},
        {422, R"({"error":42})",
         "Der Clip-Worker versteht die Anfrage nicht (422). Der Clip bleibt lokal."},
        {400, R"(["error"])",
         "Der Clip-Worker versteht die Anfrage nicht (400). Der Clip bleibt lokal."},
        {400, R"({"message":"x"})",
         "Der Clip-Worker versteht die Anfrage nicht (400). Der Clip bleibt lokal."},
        {503, "",
         "Clip-Worker meldet Fehler 503. Gleich noch einmal versuchen. "
         "Der Clip bleibt lokal."},
        {500, R"({"error":"x"})",
         "Clip-Worker meldet Fehler 500. Gleich noch einmal versuchen. "
         "Der Clip bleibt lokal."},
        {302, "", "Unerwartete Antwort vom Clip-Worker. Der Clip bleibt lokal."},
        {304, "", "Unerwartete Antwort vom Clip-Worker. Der Clip bleibt lokal."},
        {101, "", "Unerwartete Antwort vom Clip-Worker. Der Clip bleibt lokal."},
        {600, "", "Unerwartete Antwort vom Clip-Worker. Der Clip bleibt lokal."},
        {0, "", "Unerwartete Antwort vom Clip-Worker. Der Clip bleibt lokal."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        const auto outcome = ClipShareStatus::ofReply(c.status, c.body);
        // A failure must come with an expected description. ASSERT stops the test otherwise, so
        // the dereference below cannot hit an empty optional.
        ASSERT_EQ(outcome.has_value(), !c.description.has_value());
        if (!outcome) {
            EXPECT_EQ(outcome.error().description(), *c.description);
        }
    }
    // Equal text does not prove an equal error, so these two compare the errors themselves.
    EXPECT_EQ(ClipShareStatus::ofReply(404, R"({"error":"nope"})"),
              Unexpected(ClipShareError::badRequest("nope")));
    EXPECT_EQ(ClipShareStatus::ofReply(503, ""), Unexpected(ClipShareError::server(503)));
}

TEST(ClipShareStatusTest, ThrownErrorsMapToShareErrors) {
    using Failure = HttpClient::Failure;
    // Failing to find, reach or stay connected to the host counts as offline, and a timeout stays
    // a timeout. The other codes, cancelled included, become a network error that carries the
    // failure's own text.
    const struct {
        Failure::Code code;
        ClipShareError expected;
    } cases[] = {
        {Failure::Code::cannotFindHost, ClipShareError(ShareCode::offline)},
        {Failure::Code::cannotConnect, ClipShareError(ShareCode::offline)},
        {Failure::Code::connectionLost, ClipShareError(ShareCode::offline)},
        {Failure::Code::timedOut, ClipShareError(ShareCode::timeout)},
        {Failure::Code::certificateUntrusted, ClipShareError::network("Text")},
        {Failure::Code::secureConnectionFailed, ClipShareError::network("Text")},
        {Failure::Code::cancelled, ClipShareError::network("Text")},
        {Failure::Code::fileUnreadable, ClipShareError::network("Text")},
        {Failure::Code::replyTooLarge, ClipShareError::network("Text")},
        {Failure::Code::invalidRequest, ClipShareError::network("Text")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClipShareStatus::ofFailure(Failure(c.code, "Text")), c.expected);
    }
    // A share error passes through unchanged, so an error that is already mapped keeps its
    // meaning. Another exception keeps its what() text, which then appears inside the message.
    EXPECT_EQ(ClipShareStatus::ofFailure(ClipShareError::otherWorker("a.example")),
              ClipShareError::otherWorker("a.example"));
    const auto other = ClipShareStatus::ofFailure(std::runtime_error("Datei weg"));
    EXPECT_EQ(other, ClipShareError::network("Datei weg"));
    EXPECT_EQ(other.description(), "Upload abgebrochen: Datei weg. Der Clip bleibt lokal.");
}

TEST(ClipShareStatusTest, ReplyURLIsHttpsOnTheWorkersHostOnly) {
    const struct {
        std::string body;
        std::optional<std::string> url;
    } cases[] = {
        {R"({"url":"https://clips.example.org/c/abc123"})", "https://clips.example.org/c/abc123"},
        {R"({"url":"https://CLIPS.Example.org/c/abc123"})", "https://CLIPS.Example.org/c/abc123"},
        {R"({"url":"https://clips.example.org:8443/c/x"})", "https://clips.example.org:8443/c/x"},
        {R"({"url":"https:\/\/clips.example.org\/c\/x","id":"x"})",
         "https://clips.example.org/c/x"},
        {R"({"url":"http://clips.example.org/c/abc123"})", std::nullopt},
        {R"({"url":"HTTPS://clips.example.org/c/abc123"})", std::nullopt},
        {R"({"url":"https://evil.example/c/abc123"})", std::nullopt},
        {R"({"url":"https://clips.example.org@evil.example/c"})", std::nullopt},
        {R"({"url":"https://clips.example.org.evil.example/c"})", std::nullopt},
        {R"({"url":"kein url"})", std::nullopt},
        {R"({"url":42})", std::nullopt},
        {R"({"link":"https://clips.example.org/c/x"})", std::nullopt},
        {R"(["https://clips.example.org/c/x"])", std::nullopt},
        {"https://clips.example.org/c/x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(ClipShareStatus::replyURL(c.body, "clips.example.org"), c.url);
    }
}

TEST(ClipShareStatusTest, FallbackURLReplacesThePath) {
    // Path, query and fragment give way to /c/ and the id, while the port stays: ":8443/x?y#z"
    // becomes ":8443/c/abc123".
    EXPECT_EQ(ClipShareStatus::fallbackURL("https://clips.example.org", "abc123"),
              "https://clips.example.org/c/abc123");
    EXPECT_EQ(ClipShareStatus::fallbackURL("https://clips.example.org:8443/x?y#z", "abc123"),
              "https://clips.example.org:8443/c/abc123");
}

}  // namespace
}  // namespace varn
