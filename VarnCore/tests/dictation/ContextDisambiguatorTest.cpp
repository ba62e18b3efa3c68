/*
 * Checks the repair of words that speech recognition confuses, such as "Cloud", "Sport",
 * "Cadillac" and "Gifts", which are replaced only where the surrounding words speak for it. Fixed
 * phrases are replaced directly; a looser step goes sentence by sentence once a context word in
 * the text or on the screen has opened it. Paths, options and file names stay as they are. The
 * result carries the new text and a list of the replacements, each named once.
 */
#include "dictation/ContextDisambiguator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varn {
namespace {

using Strings = std::vector<std::string>;

// One row of the rule table. The fields are filled by position, so their order must match the rows
// below.
struct RuleCase {
    const char* name;
    std::string text;
    // Terms visible on the screen. They can open the sentence step just as a word in the text
    // does, but they are not part of the output.
    Strings screen;
    std::string expected;
    // Holds what was put in, not what was taken out. It names the replaced stretch: "Claude-Abo"
    // where the compound was rewritten as a whole, "Claude" where the rest of it stayed.
    Strings changed;
};

// Many rows differ from a neighbour in one detail, so read them in pairs: "mein Bord" changes and
// "an Bord" does not; "Cloud-Ab" is completed and "Cloud-Absatz" is left alone. The technical rows
// begin with a context word that would allow the replacement, so what keeps "~/Cloud" or
// "Cloud.md" is the technical check. A slash before a blank is no path, and a dot at the end is no
// file name.
TEST(ContextDisambiguatorTest, Rules) {
    // The sentence step judges each sentence by itself. In its first row the middle sentence
    // supplies the context, the third is changed, and the first keeps its "Cloud" because it
    // speaks of storage. In the last row "\xFF" is a literal of its own because a hex escape would
    // otherwise take the C of "Cloud" as another digit.
    const std::vector<RuleCase> cases = {
        // Claude, from the five rules.
        {"product name", "Ich nutze Cloud Code", {}, "Ich nutze Claude Code", {"Claude"}},
        {"product rule is case-sensitive", "ich nutze cloud code", {}, "ich nutze cloud code", {}},
        {"hyphenated product", "Cloud-Desktop starten", {}, "Claude-Desktop starten", {"Claude"}},
        {"subscription", "mein Cloud-Abo", {}, "mein Claude-Abo", {"Claude-Abo"}},
        {"subscription in any case", "das cloud abo", {}, "das Claude-Abo", {"Claude-Abo"}},
        {"subscription cut short", "mein Cloud-Ab", {}, "mein Claude-Abo", {"Claude-Abo"}},
        {"not a subscription", "Cloud-Absatz", {}, "Cloud-Absatz", {}},
        {"vendor", "Anthropic Cloud", {}, "Anthropic Claude", {"Claude"}},
        {"named after another model", "Codex oder Cloud", {}, "Codex oder Claude", {"Claude"}},
        {"named before another model", "Cloud statt Gemini", {}, "Claude statt Gemini", {"Claude"}},
        {"cloud service guard", "Google Cloud Code", {}, "Google Cloud Code", {}},
        // The sentence step.
        {"context word opens the sentence step",
         "Speicher in der Cloud. Claude ist schnell. Die Cloud kann das.",
         {},
         "Speicher in der Cloud. Claude ist schnell. Die Claude kann das.",
         {"Claude"}},
        {"no context word",
         "Speicher in der Cloud. Die Cloud kann das.",
         {},
         "Speicher in der Cloud. Die Cloud kann das.",
         {}},
        {"screen term as context",
         "Speicher in der Cloud. Die Cloud kann das.",
         {"Claude.app"},
         "Speicher in der Cloud. Die Claude kann das.",
         {"Claude"}},
        {"backup sentence keeps its cloud",
         "Mein Abo ist aktiv. Das Backup liegt in Cloud.",
         {},
         "Mein Abo ist aktiv. Das Backup liegt in Cloud.",
         {}},
        {"AWS sentence keeps its cloud",
         "Das Limit ist erreicht.\nAWS Cloud ist teuer.",
         {},
         "Das Limit ist erreicht.\nAWS Cloud ist teuer.",
         {}},
        {"separators kept",
         "Opus ist gut!  Frag Cloud\tnoch mal.",
         {},
         "Opus ist gut!  Frag Claude\tnoch mal.",
         {"Claude"}},
        // Technical contexts.
        {"home path", "Opus: ~/Cloud", {}, "Opus: ~/Cloud", {}},
        {"leading dot", "Opus: .Cloud", {}, "Opus: .Cloud", {}},
        {"option", "Opus: --Cloud", {}, "Opus: --Cloud", {}},
        {"hyphen between words", "Opus: Super-Cloud", {}, "Opus: Super-Claude", {"Claude"}},
        {"file name", "Opus: Cloud.md", {}, "Opus: Cloud.md", {}},
        {"path", "Opus: Cloud/x", {}, "Opus: Cloud/x", {}},
        {"slash before a blank", "Opus: Cloud/ und", {}, "Opus: Claude/ und", {"Claude"}},
        {"sentence end", "Opus und dann Cloud.", {}, "Opus und dann Claude.", {"Claude"}},
        // Board.
        {"ins Sport", "Ich gehe ins Sport", {}, "Ich gehe ins Board", {"Board"}},
        {"Review Sport", "Review Sport", {}, "Review-Board", {"Review-Board"}},
        {"mein Bord", "mein Bord", {}, "mein Board", {"Board"}},
        {"Review Bord", "Review Bord", {}, "Review-Board", {"Review-Board"}},
        {"an Bord", "an Bord", {}, "an Bord", {}},
        // Kettlebell.
        {"fitness", "Training mit dem Cadillac", {}, "Training mit dem Kettlebell", {"Kettlebell"}},
        {"fitness, plural",
         "Zwei Cadillacs im Kurs",
         {},
         "Zwei Kettlebells im Kurs",
         {"Kettlebells"}},
        {"car talk",
         "Wir fahren mit dem Cadillac zum Training",
         {},
         "Wir fahren mit dem Cadillac zum Training",
         {}},
        {"no fitness word", "Der Cadillac ist rot", {}, "Der Cadillac ist rot", {}},
        // GIFs.
        {"chat",
         "Schick mir ein paar Gifts per WhatsApp",
         {},
         "Schick mir ein paar GIFs per WhatsApp",
         {"GIFs"}},
        {"no chat word", "Gifts zum Geburtstag", {}, "Gifts zum Geburtstag", {}},
        // Several groups, each word once.
        {"each word once",
         "Cloud Code und Cloud Opus, dann ins Sport und mein Bord",
         {},
         "Claude Code und Claude Opus, dann ins Board und mein Board",
         {"Claude", "Board"}},
        {"empty", "", {}, "", {}},
        {"invalid UTF-8 reads as U+FFFD",
         "\xFF"
         "Cloud Code",
         {},
         "\uFFFDClaude Code",
         {"Claude"}},
    };
    for (const RuleCase& c : cases) {
        const auto result = ContextDisambiguator::apply(c.text, c.screen);
        EXPECT_EQ(result.text, c.expected) << c.name;
        EXPECT_EQ(result.changed, c.changed) << c.name;
        if (c.screen.empty()) {
            // The overload without screen terms returns the bare text and must agree with the full
            // call, which can be compared only where the row has no terms.
            EXPECT_EQ(ContextDisambiguator::apply(c.text), c.expected) << c.name;
        }
    }
}

// Positions are UTF-16 units with an exclusive end. Counted in UTF-8 bytes the first "Cloud" would
// start at 5, and the check would look at the wrong neighbours.
TEST(ContextDisambiguatorTest, TechnicalContextCountsUTF16Units) {
    // "😀" is two units; the "Cloud" after it starts at 3.
    const UTF16Text text("\xF0\x9F\x98\x80-Cloud a@Cloud Cloud_x");
    EXPECT_TRUE(ContextDisambiguator::isTechnicalContext(text, 3, 8));    // hyphen after a pair
    EXPECT_TRUE(ContextDisambiguator::isTechnicalContext(text, 11, 16));  // "@"
    EXPECT_TRUE(ContextDisambiguator::isTechnicalContext(text, 17, 22));  // "_x" after it
    // An empty range at the start has nothing before it, so the check must not read in front of
    // the text.
    EXPECT_FALSE(ContextDisambiguator::isTechnicalContext(text, 0, 0));
    // A hyphen after a letter is an ordinary compound, unlike the one after the emoji above. The
    // range ends with the text, so there is no unit after it to look at.
    EXPECT_FALSE(ContextDisambiguator::isTechnicalContext(UTF16Text("a-b"), 2, 3));
}

// The pattern matches all three words, since a word boundary lies between the dot and "Gifts". The
// last one stays because a dot right before a word marks a technical context.
TEST(ContextDisambiguatorTest, ReplaceAllReportsTheWordOnce) {
    static const Regex pattern(R"(\bGifts\b)");
    // Starts with an entry from an earlier group to show that the list is added to and not
    // cleared.
    std::vector<std::string> changed{"Board"};
    EXPECT_EQ(ContextDisambiguator::replaceAll(pattern, "GIFs", "Gifts, Gifts und x.Gifts", changed,
                                               "GIFs"),
              "GIFs, GIFs und x.Gifts");
    // Two replacements leave one entry, placed after the existing one.
    EXPECT_EQ(changed, (std::vector<std::string>{"Board", "GIFs"}));
    // Without a match the text comes back as it was.
    EXPECT_EQ(ContextDisambiguator::replaceAll(pattern, "GIFs", "keine", changed, "GIFs"), "keine");
}

}  // namespace
}  // namespace varn
