/*
 * Pins down the JSON text an envelope is encoded as and how strictly that text is read back. One
 * fixture envelope feeds the tests: body() turns it into text, json::parse reads the text, and
 * fromJson must rebuild an equal envelope. Decoding throws JsonError on a missing key, an unknown
 * event or a null value, and encoding throws on a number that is not finite.
 */
#include "webhooks/WebhookEnvelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace varn {
namespace {

WebhookEnvelope meetingEnvelope() {
    WebhookEnvelope envelope;
    envelope.eventID = "0f8fad5b-d9cb-469f-a165-70867728950e";
    envelope.event = WebhookEvent::meetingCompleted;
    envelope.occurredAt = "2026-03-01T09:30:00Z";
    envelope.sourceDevice = "Büro/Mac";
    envelope.resourceID = "m-1";
    envelope.payloadMode = WebhookPayloadMode::inline_;
    envelope.data = {{"title", WebhookJSON::string("Planung Q3 / Ü")},
                     {"started_at", WebhookJSON::string("2026-03-01T09:00:00Z")},
                     {"ended_at", WebhookJSON::string("2026-03-01T09:30:00Z")},
                     {"segment_count", WebhookJSON::integer(12)},
                     {"resource", WebhookJSON::string("meeting")}};
    return envelope;
}

// The fixture lists title first, yet ended_at must lead the data object, and schema must appear
// although the fixture never sets it. The whole string is compared, so a changed key order or an
// added space fails here.
TEST(WebhookEnvelope, BodyIsCompactSortedWithPlainSlashesAndRawUTF8) {
    EXPECT_EQ(meetingEnvelope().body(),
              R"({"data":{"ended_at":"2026-03-01T09:30:00Z","resource":"meeting",)"
              R"("segment_count":12,"started_at":"2026-03-01T09:00:00Z","title":"Planung Q3 / Ü"},)"
              R"("event":"meeting.completed","event_id":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
              R"("occurred_at":"2026-03-01T09:30:00Z","payload_mode":"inline","resource_id":"m-1",)"
              R"("schema":"varn.event.v1","source_device":"Büro/Mac"})");
}

TEST(WebhookEnvelope, RoundTripAndStrictDecoding) {
    WebhookEnvelope envelope = meetingEnvelope();
    envelope.data.emplace("nested",
                          WebhookJSON::array({WebhookJSON::number(1.5), WebhookJSON::boolean(false),
                                              WebhookJSON::object({})}));
    const auto parsed = json::parse(envelope.body());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(WebhookEnvelope::fromJson(*parsed), envelope);

    Json missing = *parsed;
    missing.erase("payload_mode");
    EXPECT_THROW(WebhookEnvelope::fromJson(missing), JsonError);
    Json unknown = *parsed;
    unknown["event"] = "meeting.deleted";
    EXPECT_THROW(WebhookEnvelope::fromJson(unknown), JsonError);
    Json nullData = *parsed;
    // No WebhookJSON case holds null, so a single null inside data rejects the whole envelope.
    nullData["data"]["x"] = nullptr;
    EXPECT_THROW(WebhookEnvelope::fromJson(nullData), JsonError);
}

TEST(WebhookJSON, DecodingPicksTheFirstFittingCase) {
    EXPECT_EQ(WebhookJSON::fromJson(Json::parse("1")), WebhookJSON::integer(1));
    EXPECT_EQ(WebhookJSON::fromJson(Json::parse("-7")), WebhookJSON::integer(-7));
    EXPECT_EQ(WebhookJSON::fromJson(Json::parse("1.5")), WebhookJSON::number(1.5));
    EXPECT_EQ(WebhookJSON::fromJson(Json::parse("true")), WebhookJSON::boolean(true));
    EXPECT_EQ(WebhookJSON::fromJson(Json::parse("\"1\"")), WebhookJSON::string("1"));
    // 2^64 - 1 lies above the largest signed 64-bit value, 9223372036854775807, so it falls
    // through to the double case instead of wrapping to -1.
    EXPECT_EQ(WebhookJSON::fromJson(Json::parse("18446744073709551615")),
              WebhookJSON::number(18446744073709551615.0));
    EXPECT_THROW(WebhookJSON::fromJson(Json(nullptr)), JsonError);
    EXPECT_THROW(WebhookJSON::fromJson(Json::parse("[1,null]")), JsonError);
    // Equality compares the case as well as the value.
    EXPECT_NE(WebhookJSON::integer(1), WebhookJSON::number(1.0));
    const auto nan = WebhookJSON::number(std::numeric_limits<double>::quiet_NaN());
    EXPECT_NE(nan, nan);
}

TEST(WebhookEnvelope, NonFiniteNumbersCannotBeEncoded) {
    WebhookEnvelope envelope = meetingEnvelope();
    envelope.data.emplace(
        "deep", WebhookJSON::array({WebhookJSON::object({{"x", WebhookJSON::number(INFINITY)}})}));
    EXPECT_THROW((void)envelope.body(), JsonError);
    // The infinity has to go first, or body() would still throw. Byte 0xff cannot occur in UTF-8;
    // the encoder puts U+FFFD, the bytes ef bf bd, in its place.
    envelope.data.erase("deep");
    envelope.data.insert_or_assign("title", WebhookJSON::string("bad \xff byte"));
    EXPECT_NE(envelope.body().find("bad \xef\xbf\xbd byte"), std::string::npos);
}

}  // namespace
}  // namespace varn
