/*
 * Fixes the file form of a clip's manifest and the values derived from it. Most tests start from
 * one sample, turn it into JSON, change a key and read it back, so a failure points at that key.
 * Reading is strict about required keys and types but lenient where a default does no harm, such
 * as the studio style. The rest covers what is computed from the fields: titles, duration text,
 * playability and the cut copy that is shared.
 */
#include "varn/clips/ClipManifest.h"

#include <gtest/gtest.h>

#include <limits>

#include "ClipTestSupport.h"
#include "varn/clips/ClipJSONCoder.h"

namespace varn {
namespace {

// The id is given in lower case on purpose, and the values differ from the reading defaults (60
// fps, pending transcript, auto zoom on, obsidian), so a default that slips in is noticed.
ClipManifest sample() {
    return ClipManifest({
        .id = "6f9619ff-8b86-4d01-b42d-00c04fc964ff",
        .createdAt = kCreated,
        .duration = 12.5,
        .pixelWidth = 1920,
        .pixelHeight = 1080,
        .fps = 60,
        .source =
            ClipSource::Window{.windowID = 42, .title = "Präsentation", .bundleID = std::nullopt},
        .audio = {.microphone = true, .systemAudio = false},
        .profile = MeetingPrivacyProfile::privat,
        .state = ClipState::ready(),
        .transcript = ClipTranscriptState::pending,
        .autoZoomOnClick = true,
        .studioStyle = ClipStudioStyle::obsidian,
    });
}

// The sample's file form, with keys removed or replaced.
Json sampleJson(std::initializer_list<const char*> removed = {}, Json replaced = Json::object()) {
    // Removal comes before replacement, so a key named in both lists ends up with the new value.
    // Keys named in neither keep the sample's value.
    Json json = sample().toJson();
    for (const char* key : removed)
        json.erase(key);
    for (auto& [key, value] : replaced.items())
        json[key] = value;
    return json;
}

TEST(ClipManifestTest, InitialiserSetsSchemaAndTheWholeRecordingAsTrim) {
    const ClipManifest manifest = sample();
    EXPECT_EQ(manifest.schema, 1);
    // The id was passed in lower case and is brought to the form of kID on construction.
    EXPECT_EQ(manifest.id, kID);
    EXPECT_EQ(manifest.trim, ClipTrim(12.5));
    ClipManifest odd = sample();
    odd = ClipManifest({.id = kID,
                        .createdAt = kCreated,
                        .duration = -std::numeric_limits<double>::infinity(),
                        .pixelWidth = 2,
                        .pixelHeight = 2,
                        .fps = 30,
                        .source = ClipSource::CameraOnly{},
                        .profile = MeetingPrivacyProfile::kunde,
                        .state = ClipState::recording(),
                        .transcript = ClipTranscriptState::none,
                        .autoZoomOnClick = false,
                        .studioStyle = ClipStudioStyle::original});
    // The trim falls back to an empty range, but the duration keeps the infinite value it was
    // given. That value is caught only when the manifest is written.
    EXPECT_EQ(odd.trim, ClipTrim(0, 0, 0));
    EXPECT_TRUE(std::isinf(odd.duration));
}

// Compares a manifest without optional parts and one with them filled, each written to text and
// read back.
TEST(ClipManifestTest, FileFormRoundTripsWithSortedKeysEscapedSlashesAndOptionalKeys) {
    ClipManifest manifest = sample();
    const std::string plain = ClipJSONCoder::encode(manifest.toJson());
    // An absent title or camera leaves the key out altogether; it is not written as null.
    EXPECT_FALSE(manifest.toJson().contains("title"));
    EXPECT_FALSE(manifest.toJson().contains("camera"));
    // No such value was set in the sample; it is worked out from the profile privat.
    EXPECT_NE(plain.find("\"allowCloudUpload\": true"), std::string::npos);
    EXPECT_NE(plain.find("\"createdAt\": \"2025-03-01T09:30:00Z\""), std::string::npos);
    // The keys are sorted: "al" comes before "au".
    EXPECT_LT(plain.find("\"allowCloudUpload\""), plain.find("\"audio\""));
    EXPECT_EQ(plain.substr(0, 4), "{\n  ");

    manifest.title = "Demo 1/2";
    manifest.camera = ClipCameraTrack(CameraBoxLayout{});
    // 4294967295 is the largest unsigned 32-bit number, so this also shows that the display id is
    // not squeezed into a signed type on the way.
    manifest.source =
        ClipSource::Region{.displayID = 4294967295u, .rect = Rect::make(10, 20, 640, 480)};
    manifest.drawing.record({ClipMark::Pin{.number = 3, .point = {0.5, 0.5}}}, 1);
    // The markers are taken from the drawing, so both tell of the same pin.
    manifest.markers = manifest.drawing.markers();
    manifest.clicks = {{.time = 2, .point = {0.1, 0.9}, .button = ClickEvent::Button::left}};
    manifest.cursor = {{.time = 2, .point = {0.1, 0.9}}};
    manifest.state = ClipState::partial("Kamera getrennt");
    const std::string full = ClipJSONCoder::encode(manifest.toJson());
    EXPECT_NE(full.find(R"("title": "Demo 1\/2")"), std::string::npos);
    EXPECT_TRUE(manifest.toJson().contains("camera"));
    EXPECT_EQ(ClipManifest::fromJson(ClipJSONCoder::parse(full)), manifest);
    EXPECT_EQ(ClipManifest::fromJson(ClipJSONCoder::parse(plain)), sample());
}

TEST(ClipManifestTest, MissingOptionalKeysReadAsTheirDefaults) {
    // The sample sets other values for fps, transcript, auto zoom and style, so the results below
    // can only be defaults.
    const ClipManifest read = ClipManifest::fromJson(
        sampleJson({"fps", "camera", "drawing", "markers", "clicks", "cursor", "transcript",
                    "autoZoomOnClick", "studioStyle", "title", "allowCloudUpload"}));
    EXPECT_EQ(read.fps, 30);
    EXPECT_EQ(read.camera, std::nullopt);
    EXPECT_TRUE(read.drawing.snapshots().empty());
    EXPECT_TRUE(read.markers.empty() && read.clicks.empty() && read.cursor.empty());
    EXPECT_EQ(read.transcript, ClipTranscriptState::none);
    EXPECT_FALSE(read.autoZoomOnClick);
    EXPECT_EQ(read.studioStyle, ClipStudioStyle::original);
    EXPECT_EQ(read.title, std::nullopt);

    // A null is read like a missing key for optional entries. For required keys the same null is
    // an error.
    const Json nulls = sampleJson({}, Json{{"fps", nullptr},
                                           {"camera", nullptr},
                                           {"drawing", nullptr},
                                           {"markers", nullptr},
                                           {"transcript", nullptr},
                                           {"autoZoomOnClick", nullptr},
                                           {"studioStyle", nullptr},
                                           {"title", nullptr}});
    EXPECT_EQ(ClipManifest::fromJson(nulls).fps, 30);
    // A camera track without changes has no layout to show and is read as no camera, not as an
    // error.
    EXPECT_EQ(ClipManifest::fromJson(sampleJson({}, Json{{"camera", {{"changes", Json::array()}}}}))
                  .camera,
              std::nullopt);
}

TEST(ClipManifestTest, RequiredKeysWrongTypesAndUnknownValuesFailTheWhole) {
    for (const char* key : {"schema", "id", "createdAt", "duration", "pixelWidth", "pixelHeight",
                            "source", "audio", "trim", "profile", "state"}) {
        // Each required key is tried twice, once missing and once null, and neither may yield a
        // half-filled manifest.
        EXPECT_THROW((void)ClipManifest::fromJson(sampleJson({key})), JsonError)
            << "missing " << key;
        EXPECT_THROW((void)ClipManifest::fromJson(sampleJson({}, Json{{key, nullptr}})), JsonError)
            << "null " << key;
    }
    // Each entry spoils one key of a valid manifest. Raw values are matched with their case, so
    // "Privat" fails; 29.5 is no whole frame rate; a date with fractions of a second is refused. A
    // source or state must name exactly one known kind, so two at once fail as well as none.
    // Display ids must fit an unsigned 32-bit number, so 4294967296 and −1 lie just outside.
    const Json bad[] = {
        Json{{"transcript", "done"}},
        Json{{"profile", "Privat"}},
        Json{{"fps", "30"}},
        Json{{"fps", 29.5}},
        Json{{"id", "not-a-uuid"}},
        Json{{"createdAt", "2025-03-01T09:30:00.5Z"}},
        Json{{"createdAt", 1740821400}},
        Json{{"autoZoomOnClick", 1}},
        Json{{"title", 7}},
        Json{{"source",
              {{"display", {{"displayID", 1}}}, {"window", {{"windowID", 2}, {"title", ""}}}}}},
        Json{{"source", {{"screen", Json::object()}}}},
        Json{{"source", {{"window", {{"windowID", 2}}}}}},
        Json{{"source", {{"display", {{"displayID", 4294967296}}}}}},
        Json{{"source", {{"display", {{"displayID", -1}}}}}},
        Json{{"state", {{"partial", Json::object()}}}},
        Json{{"state", {{"ready", Json::object()}, {"recording", Json::object()}}}},
        Json{{"audio", {{"microphone", true}}}},
        Json{{"markers", {{{"time", 1}, {"kind", "laser"}, {"point", {0, 0}}}}}},
        Json{{"camera", {{"changes", {{{"time", 0}}}}}}},
    };
    for (const Json& replaced : bad) {
        EXPECT_THROW((void)ClipManifest::fromJson(sampleJson({}, replaced)), JsonError)
            << replaced.dump();
    }
}

TEST(ClipManifestTest, LenientStyleSchemaTwoLowerCaseIdAndIgnoredAllowCloudUpload) {
    // A style of the wrong case, the wrong type or an unknown name falls back to original without
    // failing the manifest.
    for (const Json& style : {Json("Obsidian"), Json(3), Json("sepia")}) {
        const ClipManifest read =
            ClipManifest::fromJson(sampleJson({}, Json{{"studioStyle", style}}));
        EXPECT_EQ(read.studioStyle, ClipStudioStyle::original) << style.dump();
        // The sample's 60 shows that the other keys were still read and not reset along with the
        // style.
        EXPECT_EQ(read.fps, 60);
    }
    // A schema number other than 1 is accepted and kept as read.
    EXPECT_EQ(ClipManifest::fromJson(sampleJson({}, Json{{"schema", 2}})).schema, 2);
    EXPECT_EQ(
        ClipManifest::fromJson(sampleJson({}, Json{{"id", "6f9619ff-8b86-4d01-b42d-00c04fc964ff"}}))
            .id,
        kID);
    // An unknown key beside the one known kind is ignored, whereas two known kinds are an error.
    // The missing bundle id reads as empty.
    const auto window = ClipManifest::fromJson(sampleJson(
        {}, Json::parse(R"({"source": {"window": {"windowID": 2, "title": ""}, "other": 1}})")));
    EXPECT_EQ(std::get<ClipSource::Window>(window.source.value()).bundleID, std::nullopt);

    // The file says true, but the profile decides: the stored flag is ignored on reading and
    // written again as false. Changing the flag in the file therefore does not open the upload.
    const ClipManifest plenth = ClipManifest::fromJson(sampleJson(
        {}, Json{{"profile", "plenth"}, {"allowCloudUpload", true}, {"unknown", {1, 2}}}));
    EXPECT_FALSE(plenth.allowCloudUpload());
    EXPECT_EQ(plenth.toJson()["allowCloudUpload"], false);
    EXPECT_EQ(plenth.policy(), ClipSharePolicy(MeetingPrivacyProfile::plenth));
}

// JSON has no form for NaN or infinity, so writing must fail instead of leaving a file that cannot
// be read back. One value sits deep in the cursor list, the other at the top level.
TEST(ClipManifestTest, NonFiniteNumbersCannotBeWritten) {
    ClipManifest manifest = sample();
    manifest.cursor = {{.time = std::numeric_limits<double>::quiet_NaN(), .point = {}}};
    EXPECT_THROW((void)ClipJSONCoder::encode(manifest.toJson()), JsonError);
    manifest = sample();
    manifest.duration = std::numeric_limits<double>::infinity();
    EXPECT_THROW((void)ClipJSONCoder::encode(manifest.toJson()), JsonError);
}

TEST(ClipManifestTest, DurationText) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // Seconds are rounded first, halves upwards, and then split: 59.5 becomes 60 and so 1:00.
    // Minutes run on past an hour, as 3725 is 62 × 60 + 5. Negative values and NaN give 0:00.
    // Values too large for a signed 64-bit number stop at its maximum, 9223372036854775807, which
    // is 153722867280912930 minutes and 7 seconds.
    const std::pair<double, const char*> table[] = {
        {59.5, "1:00"},
        {3725, "62:05"},
        {0.49, "0:00"},
        {0.5, "0:01"},
        {600, "10:00"},
        {-3, "0:00"},
        {9.4, "0:09"},
        {std::numeric_limits<double>::quiet_NaN(), "0:00"},
        {-kInf, "0:00"},
        {kInf, "153722867280912930:07"},
        {1e30, "153722867280912930:07"},
    };
    for (const auto& [seconds, text] : table)
        EXPECT_EQ(ClipManifest::durationText(seconds), text) << seconds;
}

TEST(ClipManifestTest, PlayabilityAndDisplayTitle) {
    ClipManifest manifest = sample();
    manifest.duration = 0;
    // A ready clip is playable even with duration 0, a partial one only if something was recorded,
    // and one still recording is not, whatever its duration.
    EXPECT_TRUE(manifest.isPlayable());
    manifest.state = ClipState::partial("weg");
    EXPECT_FALSE(manifest.isPlayable());
    manifest.duration = 0.1;
    EXPECT_TRUE(manifest.isPlayable());
    manifest.state = ClipState::recording();
    EXPECT_FALSE(manifest.isPlayable());

    manifest = sample();
    EXPECT_EQ(manifest.displayTitle(), "Präsentation");
    // An empty title counts as none and falls through to the window's title, but one made of
    // spaces is kept as it is.
    manifest.title = "";
    EXPECT_EQ(manifest.displayTitle(), "Präsentation");
    manifest.title = "  ";
    EXPECT_EQ(manifest.displayTitle(), "  ");
    manifest.title.reset();
    manifest.source = ClipSource::Window{.windowID = 1, .title = "", .bundleID = "com.example"};
    // A window without a title does not fall back to its bundle id; the general name is used.
    EXPECT_EQ(manifest.displayTitle(), "Bildschirm-Clip");
    manifest.source = ClipSource::CameraOnly{};
    EXPECT_EQ(manifest.displayTitle(), "Kamera-Clip");
    manifest.source = ClipSource::Region{.displayID = 1, .rect = {}};
    EXPECT_EQ(manifest.displayTitle(), "Bildschirm-Clip");
}

TEST(ClipManifestTest, SourceKinds) {
    struct Row {
        ClipSource::Kind kind;
        const char* raw;
        const char* title;
        const char* image;
    };
    const Row rows[] = {{ClipSource::Kind::display, "display", "Bildschirm", "display"},
                        {ClipSource::Kind::window, "window", "Fenster", "macwindow"},
                        {ClipSource::Kind::region, "region", "Bereich", "rectangle.dashed"},
                        {ClipSource::Kind::camera, "camera", "Nur Kamera", "person.crop.square"}};
    // The rows stand in the order of allCases, because the loop compares the two by index. A new
    // kind placed between them shifts the rest.
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(allCases<ClipSource::Kind>()[i], rows[i].kind);
        EXPECT_EQ(id(rows[i].kind), rows[i].raw);
        EXPECT_EQ(title(rows[i].kind), rows[i].title);
        EXPECT_EQ(systemImage(rows[i].kind), rows[i].image);
        EXPECT_EQ(fromRawValue<ClipSource::Kind>(rows[i].raw), rows[i].kind);
    }
    // The type is called CameraOnly, but its raw value is "camera"; the type's name is not
    // accepted.
    EXPECT_EQ(fromRawValue<ClipSource::Kind>("cameraOnly"), std::nullopt);
    EXPECT_FALSE(ClipSource(ClipSource::CameraOnly{}).includesScreen());
    EXPECT_TRUE(ClipSource(ClipSource::Display{7}).includesScreen());
    // Silent means that both sources are off; system sound alone is enough to count as audio.
    EXPECT_TRUE((ClipAudio{.microphone = false, .systemAudio = false}).isSilent());
    EXPECT_FALSE((ClipAudio{.microphone = false, .systemAudio = true}).isSilent());
    EXPECT_EQ(fromRawValue<ClipTranscriptState>("unavailable"), ClipTranscriptState::unavailable);
    EXPECT_EQ(fromRawValue<ClipTranscriptState>("Ready"), std::nullopt);
}

// The shared copy starts at 0, so whatever lies inside the trim of 2 to 5 is moved back by 2 and
// the rest is dropped.
TEST(ClipManifestTest, TrimmedForShareCutsEverythingToTheWindow) {
    ClipManifest manifest = sample();
    manifest.duration = 10;
    manifest.trim = ClipTrim(2, 5, 10);
    const FrameMarker::Kind pin = FrameMarker::Kind::pin;
    // The window includes its start and excludes its end: the marker at 2 stays and becomes 0, the
    // one at 5 goes.
    manifest.markers = {{.time = 2, .kind = pin, .point = {}, .quote = "a"},
                        {.time = 5, .kind = pin, .point = {}, .quote = std::nullopt}};
    manifest.clicks = {{.time = 1.99, .point = {}, .button = {}},
                       {.time = 3, .point = {0.5, 0.5}, .button = {}}};
    manifest.cursor = {{.time = 4.5, .point = {0.2, 0.2}}};
    // Recorded at 1, before the cut, but a drawing stays visible until the next change. It is
    // therefore kept and moved to 0, unlike the click at 1.99, which is a single instant and is
    // dropped.
    manifest.drawing.record({ClipMark::Pin{.number = 1, .point = {}}}, 1);
    manifest.camera = ClipCameraTrack(CameraBoxLayout{});
    manifest.camera->end(4);

    const ClipManifest share = manifest.trimmedForShare();
    EXPECT_EQ(share.duration, 3);
    // The new trim covers the whole 3 s, so trimming is not applied a second time to the shared
    // copy.
    EXPECT_EQ(share.trim, ClipTrim(3));
    ASSERT_EQ(share.markers.size(), 1u);
    EXPECT_EQ(share.markers[0].time, 0);
    EXPECT_EQ(share.markers[0].quote, "a");
    ASSERT_EQ(share.clicks.size(), 1u);
    EXPECT_EQ(share.clicks[0].time, 1);
    EXPECT_EQ(share.cursor[0].time, 2.5);
    EXPECT_EQ(share.drawing.snapshots().size(), 1u);
    EXPECT_EQ(share.drawing.snapshots()[0].time, 0);
    // The camera ended at 4 in the recording, which is 4 − 2 = 2 in the copy.
    EXPECT_EQ(share.camera->endedAt(), 2.0);
    EXPECT_EQ(share.id, manifest.id);
    EXPECT_EQ(share.studioStyle, manifest.studioStyle);
    EXPECT_EQ(manifest.duration, 10);  // the receiver is unchanged
}

}  // namespace
}  // namespace varn
