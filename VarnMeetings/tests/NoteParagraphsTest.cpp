/*
 * Pins how edited paragraphs keep their identity and times from one pass to the next. Each pass
 * takes paragraphs with optional identifiers, the stamps of the pass before and the current time,
 * and returns identifiers in paragraph order with a new set of stamps. The tests feed one result
 * into the next call, as the stored text is what an edit is measured against. Notes are then built
 * from identifiers and stamps, and the last test fixes the JSON form of a stamp.
 */
#include "varn/meetings/NoteParagraphs.h"

#include "varn/meetings/MeetingJSONCoder.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace varn {
namespace {

using Paragraph = NoteParagraphs::Paragraph;
using Stamp = NoteParagraphs::Stamp;
using Result = NoteParagraphs::Result;
using Stamps = std::map<std::string, Stamp>;
using Ids = std::vector<std::string>;
// Stands for a paragraph without an identifier as well as for a stamp without a typed or edited
// time.
constexpr auto none = std::nullopt;

class NoteParagraphsTest : public ::testing::Test {
protected:
    // Fresh identifiers "n1", "n2", … in call order.
    Result reconcile(const std::vector<Paragraph>& paragraphs, const Stamps& stamps, double now) {
        // The identifier source is called only when a paragraph needs a new one, so the numbers
        // also reveal how many were asked for.
        return NoteParagraphs::reconcile(paragraphs, stamps, now,
                                         [this] { return "n" + std::to_string(++issued_); });
    }

    // GoogleTest builds a new fixture for each test, so numbering starts at "n1" every time but
    // runs on across the calls within one test.
    int issued_ = 0;
};

TEST_F(NoteParagraphsTest, TypingEditingAndClearing) {
    const Result first = reconcile({{none, "Budget Q3"}, {none, "Termin"}}, {}, 12.0);
    EXPECT_EQ(first.ids, (Ids{"n1", "n2"}));
    EXPECT_EQ(first.stamps,
              (Stamps{{"n1", {12.0, none, "Budget Q3"}}, {"n2", {12.0, none, "Termin"}}}));
    EXPECT_EQ(NoteParagraphs::notes(first.ids, first.stamps),
              (std::vector<MeetingNote>{{"n1", "Budget Q3", 12.0}, {"n2", "Termin", 12.0}}));

    // Unchanged paragraphs carrying their identifiers: the same result, no new identifiers.
    const Result second = reconcile({{"n1", "Budget Q3"}, {"n2", "Termin"}}, first.stamps, 30.0);
    // The time 30 appears nowhere in the result: a paragraph whose text matches its stamp is not
    // touched.
    EXPECT_EQ(second, first);
    EXPECT_EQ(issued_, 2);

    // An edit keeps identifier and typed time; changing back counts as another edit.
    const Result edited = reconcile({{"n1", "Budget Q4"}, {"n2", "Termin"}}, second.stamps, 45.0);
    EXPECT_EQ(edited.ids, (Ids{"n1", "n2"}));
    EXPECT_EQ(edited.stamps.at("n1"), (Stamp{12.0, 45.0, "Budget Q4"}));
    EXPECT_EQ(NoteParagraphs::notes(edited.ids, edited.stamps).front(),
              (MeetingNote{"n1", "Budget Q4", 12.0, 45.0}));
    // Text is compared with the latest stamp, "Budget Q4", not with what was typed first, so the
    // return to "Budget Q3" is stamped 50.
    const Result back = reconcile({{"n1", "Budget Q3"}, {"n2", "Termin"}}, edited.stamps, 50.0);
    EXPECT_EQ(back.stamps.at("n1"), (Stamp{12.0, 50.0, "Budget Q3"}));

    // Clearing resets the stamp; typing again sets a new typed time.
    const Result cleared = reconcile({{"n1", " \t"}, {"n2", "Termin"}}, back.stamps, 60.0);
    // The identifier survives while typed time, edited time and text are all dropped, so the
    // spaces and tab are not stored.
    EXPECT_EQ(cleared.stamps.at("n1"), (Stamp{none, none, ""}));
    const Result retyped = reconcile({{"n1", "Neu"}, {"n2", "Termin"}}, cleared.stamps, 70.0);
    // With no typed time left, 70 becomes the typed time and not an edit of the note from 12.
    EXPECT_EQ(retyped.stamps.at("n1"), (Stamp{70.0, none, "Neu"}));
}

TEST_F(NoteParagraphsTest, BlankParagraphs) {
    const Result result =
        reconcile({{none, ""}, {none, " \t\u00A0"}, {none, "\n"}, {none, "  x  "}}, {}, 5.0);
    // Blank paragraphs receive identifiers too, which keeps the list parallel to the paragraphs.
    EXPECT_EQ(result.ids, (Ids{"n1", "n2", "n3", "n4"}));
    EXPECT_EQ(result.stamps.at("n1"), (Stamp{none, none, ""}));
    // The no-break space counts as blank just like space and tab.
    EXPECT_EQ(result.stamps.at("n2"), (Stamp{none, none, ""}));
    // Line breaks are not blanks; stored texts stay untrimmed.
    EXPECT_EQ(result.stamps.at("n3"), (Stamp{5.0, none, "\n"}));
    EXPECT_EQ(result.stamps.at("n4"), (Stamp{5.0, none, "  x  "}));
}

TEST_F(NoteParagraphsTest, ReorderingAndDuplication) {
    const Stamps stamps{{"a", {1.0, none, "Alpha"}}, {"b", {2.0, 3.0, "Beta"}}};

    const Result swapped = reconcile({{"b", "Beta"}, {"a", "Alpha"}}, stamps, 10.0);
    EXPECT_EQ(swapped.ids, (Ids{"b", "a"}));
    // Stamps are keyed by identifier, so a new order changes only the identifier list; the old
    // edit time 3 stays and 10 is not used.
    EXPECT_EQ(swapped.stamps, stamps);

    // A plain copy: the first keeps the identifier, the copy is new.
    const Result copied = reconcile({{"a", "Alpha"}, {"a", "Alpha"}}, stamps, 10.0);
    EXPECT_EQ(copied.ids, (Ids{"a", "n1"}));
    // "b" disappears because no paragraph carries it any more.
    EXPECT_EQ(copied.stamps, (Stamps{{"a", {1.0, none, "Alpha"}}, {"n1", {10.0, none, "Alpha"}}}));

    // The first copy was edited, the second still has the stamp's text: the second keeps it.
    const Result takeover = reconcile({{"a", "Alpha!"}, {"a", "Alpha"}}, stamps, 10.0);
    // The choice needs a look at all holders of an identifier before one is settled: taking the
    // first would stamp "Alpha!" as an edit of "a" and lose the untouched original. The number is
    // n2 because the copy above used n1.
    EXPECT_EQ(takeover.ids, (Ids{"n2", "a"}));
    EXPECT_EQ(takeover.stamps,
              (Stamps{{"n2", {10.0, none, "Alpha!"}}, {"a", {1.0, none, "Alpha"}}}));

    // Both copies differ from the stamp: the earlier one keeps the identifier.
    const Result bothEdited = reconcile({{"a", "A1"}, {"a", "A2"}}, stamps, 10.0);
    EXPECT_EQ(bothEdited.ids, (Ids{"a", "n3"}));
    EXPECT_EQ(bothEdited.stamps.at("a"), (Stamp{1.0, 10.0, "A1"}));
}

TEST_F(NoteParagraphsTest, UnknownIdentifiersAndDroppedStamps) {
    const Stamps stamps{{"a", {1.0, none, "Alpha"}}, {"gone", {2.0, none, "Weg"}}};
    const Result result = reconcile({{"a", "Alpha"}, {"fresh", "Text"}}, stamps, 9.0);
    // An identifier without a stamp is kept as given and its text is stamped as newly typed at 9.
    // "gone" has no paragraph and is dropped from the stamps.
    EXPECT_EQ(result.ids, (Ids{"a", "fresh"}));
    EXPECT_EQ(result.stamps, (Stamps{{"a", {1.0, none, "Alpha"}}, {"fresh", {9.0, none, "Text"}}}));

    // Duplicated identifier without a stamp: the earlier keeps it.
    const Result dup = reconcile({{"x", "One"}, {"x", "Two"}}, {}, 4.0);
    // Neither copy can match a stamp here, so position decides, and the second gets a new
    // identifier.
    EXPECT_EQ(dup.ids, (Ids{"x", "n1"}));

    EXPECT_EQ(reconcile({}, stamps, 1.0), Result{});
}

TEST(NoteParagraphsNotesTest, OnlyTypedNonBlankStampsBecomeNotes) {
    const Stamps stamps{
        {"typed", {3.0, none, "  Text  "}},
        {"edited", {1.0, 2.0, "Neu"}},
        {"blank", {none, none, ""}},
        {"blankTyped", {4.0, none, " \t"}},
        {"untyped", {none, none, "ohne Zeit"}},
        {"breaks", {5.0, none, "\n"}},
    };
    const Ids ids{"missing", "edited", "blank", "typed", "blankTyped", "untyped", "breaks"};
    // Notes follow the order of `ids`, not the key order of the map. An unknown identifier, a
    // missing typed time and blank text each drop an entry, while a lone line break counts as text
    // and spaces are kept.
    EXPECT_EQ(NoteParagraphs::notes(ids, stamps),
              (std::vector<MeetingNote>{
                  {"edited", "Neu", 1.0, 2.0}, {"typed", "  Text  ", 3.0}, {"breaks", "\n", 5.0}}));
    EXPECT_TRUE(NoteParagraphs::notes({}, stamps).empty());
}

TEST_F(NoteParagraphsTest, ComposedFormsCountAsTheSameText) {
    const Stamps stamps{{"a", {1.0, none, "Caf\u00E9"}}};
    const Result result = reconcile({{"a", "Cafe\u0301"}}, stamps, 8.0);
    // The stored é is one code point, the new one an e with a combining accent. Compared byte by
    // byte they would differ and be stamped as an edit at 8.
    EXPECT_EQ(result.stamps.at("a").editedAt, std::nullopt);
}

TEST(NoteParagraphsStampTest, JsonForm) {
    // Absent times leave no key behind, while the text is written even when empty because decoding
    // requires it.
    EXPECT_EQ(Stamp{}.toJson().dump(), R"({"text":""})");
    // Keys come out sorted by name, not in the order of the fields.
    EXPECT_EQ((Stamp{1.5, 2.0, "x"}).toJson().dump(),
              R"({"editedAt":2.0,"text":"x","typedAt":1.5})");
    EXPECT_EQ(Stamp::fromJson(Json::parse(R"({"text":"nur Text"})")),
              (Stamp{none, none, "nur Text"}));
    // A null time reads like a missing one, an integer is accepted as a time and the unknown key
    // "x" is ignored.
    EXPECT_EQ(Stamp::fromJson(Json::parse(R"({"text":"t","typedAt":3,"editedAt":null,"x":1})")),
              (Stamp{3.0, none, "t"}));
    EXPECT_THROW(Stamp::fromJson(Json::parse(R"({"typedAt":3})")), MeetingJSONCoder::DecodingError);
    // A number inside a string is not converted.
    EXPECT_THROW(Stamp::fromJson(Json::parse(R"({"text":"t","typedAt":"3"})")),
                 MeetingJSONCoder::DecodingError);
    EXPECT_THROW(Stamp::fromJson(Json::parse(R"(["t"])")), MeetingJSONCoder::DecodingError);
}

}  // namespace
}  // namespace varn
