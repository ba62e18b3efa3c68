/*
 * Checks how a meeting summary turns into a list of open items. Each test builds a summary from
 * bullets and to-do claims, passes it to OpenItem::make and compares the whole list, so order,
 * owner, due date, evidence and note id all count. Items from typed notes come before transcript
 * to-dos left over. The tests share one constant quote and no other state.
 */
#include "varn/notes/OpenItem.h"

#include <gtest/gtest.h>

#include "varn/testing/MeetingFixtures.h"

namespace varn {
namespace {

using Kind = EvidencedClaim::Kind;
using Origin = EvidencedClaim::Origin;
using Scope = NoteAnchoring::Scope;

const Evidence kFlyerQuote("s4", "Ich schicke dir bis Freitag den Entwurf für den Flyer.", 40, 46,
                           "owner");

// With no speaker given, the claim names nobody itself, so an expected owner has to come from the
// evidence.
EvidencedClaim transcriptTodo(std::string text, std::vector<Evidence> evidence = {},
                              std::optional<std::string> speaker = std::nullopt) {
    return EvidencedClaim(std::move(text), Kind::todo, Origin::transcript(), std::move(evidence),
                          std::move(speaker));
}

EnrichedBullet note(std::string id, std::string text, std::vector<EvidencedClaim> claims = {}) {
    return EnrichedBullet(std::move(id), std::move(text), 10, Scope::window, std::move(claims));
}

using testing::summaryOf;

TEST(OpenItem, EmptySummaryHasNoItems) {
    EXPECT_TRUE(OpenItem::make(summaryOf({}, {})).empty());
}

TEST(OpenItem, TranscriptTodosAloneWithTheirDueDates) {
    // The claim has no speaker, so the owner system-1 comes from this quote, and ", morgen" is
    // split off its text as the due date. Of the three "Halle buchen" claims one item remains: the
    // user-note claim adds none, and the one without a speaker merges into that of system-2.
    const Evidence quote("s1", "Ich schicke dir bis Freitag den Entwurf", 1, 2, "system-1");
    const auto items = OpenItem::make(summaryOf(
        {note("n1", "Budget klären")},
        {transcriptTodo("Ich schicke dir bis Freitag den Entwurf, morgen", {quote}),
         EvidencedClaim("Halle buchen", Kind::todo, Origin::userNote("n9"), {}),
         transcriptTodo("Halle buchen", {}, "system-2"), transcriptTodo("Halle buchen")}));
    EXPECT_EQ(items, (std::vector<OpenItem>{OpenItem("Ich schicke dir bis Freitag den Entwurf",
                                                     "system-1", "morgen", quote),
                                            OpenItem("Halle buchen", "system-2")}));
}

TEST(OpenItem, TypedTodosTakeTheFirstMatchingCandidate) {
    // The transcript to-do gives n1 its owner and quote but not its wording. Once used, it shows
    // up neither under n2, which also mentions "Entwurf", nor as an item of its own.
    const auto items = OpenItem::make(
        summaryOf({note("n1", "todo Flyer-Entwurf an Sam"), note("n2", "[ ] Entwurf prüfen")},
                  {transcriptTodo("Ich schicke dir bis Freitag den Entwurf für den Flyer.",
                                  {kFlyerQuote}, "owner")}));
    EXPECT_EQ(items,
              (std::vector<OpenItem>{
                  OpenItem("Flyer-Entwurf an Sam", "owner", std::nullopt, kFlyerQuote, "n1"),
                  OpenItem("Entwurf prüfen", std::nullopt, std::nullopt, std::nullopt, "n2")}));
}

TEST(OpenItem, BulletCandidatesComeFirstAndOwnersFallBackToEvidence) {
    // The claim built on this quote names no speaker, so system-3 can only come from here.
    const Evidence quote("s2", "Ich buche die Halle, bis Montag", 5, 9, "system-3");
    const auto items = OpenItem::make(summaryOf(
        {note("n1", "Halle buchen",
              {EvidencedClaim("Halle wird gebucht, bis Montag", Kind::todo, Origin::transcript(),
                              {quote}),
               EvidencedClaim("Halle reservieren", Kind::todo, Origin::userNote("n1"), {})}),
         note("n2", "todo Halle buchen")},
        {transcriptTodo("Halle bezahlen", {}, "owner")}));
    // The first bullet is no to-do note; its candidate serves the second.
    EXPECT_EQ(items, (std::vector<OpenItem>{
                         OpenItem("Halle buchen", "system-3", "bis Montag", quote, "n2"),
                         OpenItem("Halle bezahlen", "owner")}));
}

}  // namespace
}  // namespace varn
