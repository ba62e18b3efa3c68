/*
 * Checks how a stream error's domain and code become an interruption, and what texts that
 * interruption gives the user. The German strings are compared exactly, so a change of wording has
 * to be made here too.
 */
#include "varn/recorder/ClipInterruption.h"

#include <gtest/gtest.h>

namespace varn {
namespace {

TEST(ClipInterruptionTest, StreamErrorsMapByDomainAndCode) {
    const std::string domain(ClipInterruption::streamErrorDomain);
    struct Case {
        std::string domain;
        std::int64_t code;
        ClipInterruption expected;
    };
    // A code counts only together with its domain: -3817 means a stop by the system in the stream
    // domain, but under another domain it becomes other() with the error's message. An unlisted
    // code such as -3810 ends there as well.
    const Case cases[] = {
        {domain, -3817, ClipInterruption::stoppedBySystem()},
        {domain, -3821, ClipInterruption::stoppedBySystem()},
        {domain, -3805, ClipInterruption::sourceGone()},
        {domain, -3804, ClipInterruption::sourceGone()},
        {domain, -3813, ClipInterruption::sourceGone()},
        {domain, -3816, ClipInterruption::sourceGone()},
        {domain, -3810, ClipInterruption::other("Stream kaputt")},
        {"NSOSStatusErrorDomain", -3817, ClipInterruption::other("Stream kaputt")},
    };
    for (const auto& c : cases) {
        const auto result = ClipInterruption::from({c.domain, c.code, "Stream kaputt"});
        EXPECT_EQ(result, c.expected) << c.domain << " " << c.code;
    }
}

TEST(ClipInterruptionTest, ReasonsAndNotices) {
    EXPECT_EQ(ClipInterruption::sourceGone().reason(),
              "Fenster geschlossen oder Bildschirm getrennt");
    EXPECT_EQ(ClipInterruption::stoppedBySystem().notice(),
              "macOS hat die Aufnahme beendet. Clip bis hierhin im Verlauf gesichert.");
    EXPECT_EQ(ClipInterruption::cameraGone().reason(), "Kamera getrennt");
    EXPECT_EQ(ClipInterruption::other("").reason(), "Aufnahme unterbrochen");
    EXPECT_EQ(ClipInterruption::other("Speicher voll").reason(),
              "Aufnahme unterbrochen: Speicher voll");
    // The notice leaves the detail out, whereas reason() appends it after a colon when there is
    // one.
    EXPECT_EQ(ClipInterruption::other("").notice(), ClipInterruption::other("x").notice());
    EXPECT_NE(ClipInterruption::other("a"), ClipInterruption::other("b"));
    EXPECT_EQ(ClipInterruption::cameraDroppedNotice,
              "Kamera getrennt. Aufnahme läuft ohne Kamera weiter.");
}

}  // namespace
}  // namespace varn
