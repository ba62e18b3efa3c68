/*
 * Pins down which note titles count as mere placeholders and what title is composed in place of
 * one. A title that is no placeholder comes back untouched, blanks included. Otherwise a usable
 * calendar title is taken, trimmed; failing that, the names of the other attendees and the two
 * leading words of the transcript are joined, with "Gespräch" when there are no such words.
 */
#include "varn/notes/MeetingTitle.h"

#include <gtest/gtest.h>

#include "varn/testing/MeetingFixtures.h"

namespace varn {
namespace {

TEST(MeetingTitle, Placeholders) {
    // Case and outer blanks are ignored, and a clock time with two-digit minutes may follow, split
    // by a colon or a dot.
    for (const char* title :
         {"", "  ", "New Note", "neue Notiz", " Untitled\n", "MEETING", "Notiz", "Gespräch",
          "Meeting 9:05", "gespräch 14.30 Uhr", "Notiz  10:15uhr", "aufnahme 7.45"}) {
        EXPECT_TRUE(MeetingTitle::isPlaceholder(title)) << title;
    }
    // "Aufnahme" needs a time to count; one minute digit or three hour digits make no time.
    for (const char* title : {"Aufnahme", "Meeting am Montag", "Meeting 9:5", "Meeting 123:45",
                              "Notiz 10:15 Uhr morgen", "Planung"}) {
        EXPECT_FALSE(MeetingTitle::isPlaceholder(title)) << title;
    }
}

TEST(MeetingTitle, Make) {
    const Attendee owner("Alex Muster");
    const std::vector<Attendee> withOthers{owner, Attendee("Sam Beispiel", "sam@example.org"),
                                           Attendee("Eva")};
    // Over both segments Budget and Zelte reach 3, Planung 2 and Halle 1.
    const std::vector<TranscriptSegment> talk{
        testing::segment("s1", 0, 5, "Budget Budget Planung Halle"),
        testing::segment("s2", 5, 9, "Planung Budget Zelte Zelte Zelte")};
    const std::vector<TranscriptSegment> distinct{
        testing::segment("s1", 0, 5, "Zelte Budget Halle Planung"),
    };
    struct Case {
        std::string current;
        std::optional<std::string> calendar;
        std::vector<Attendee> attendees;
        std::vector<TranscriptSegment> segments;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"  Kundentermin ", "Kalender", withOthers, talk, "  Kundentermin "},
        {"Meeting 9:05", " Quartalsplanung\t", withOthers, talk, "Quartalsplanung"},
        // A calendar title of blanks or itself a placeholder is passed over.
        {"", "   ", withOthers, {}, "Gespräch mit Sam Beispiel, Eva"},
        {"", "Meeting", withOthers, talk, "Sam Beispiel, Eva: Budget & Zelte"},
        {"Neue Notiz", std::nullopt, {owner}, talk, "Budget & Zelte"},
        // Equal counts: plain string order.
        {"untitled", std::nullopt, {owner}, distinct, "Budget & Halle"},
        // Words of four characters do not count.
        {"notiz",
         std::nullopt,
         {owner},
         {testing::segment("s", 0, 1, "Hund Zelt kurz")},
         "Gespräch"},
        {"", std::nullopt, {}, {}, "Gespräch"},
    };
    // The owner is passed apart from the attendees, so that make() can leave that name out.
    for (const Case& c : cases) {
        EXPECT_EQ(MeetingTitle::make(c.current, c.calendar, c.attendees, owner, c.segments),
                  c.expected)
            << c.current;
    }
}

}  // namespace
}  // namespace varn
