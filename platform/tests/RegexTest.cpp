/*
 * Exercises the regex wrapper on UTF-16 text: matching, groups, template expansion, replacement
 * and its failures. Two shared patterns, one for numbers with units and one for marker words,
 * serve most tests, and texts turns their match ranges back into UTF-8 for comparison. Ranges are
 * an offset and a length in UTF-16 units, not bytes or characters. Errors arrive as
 * Regex::Failure, whose code tells a bad pattern, a bad template and an abandoned search apart.
 */
#include "varn/platform/Regex.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace varn {
namespace {

const Regex& numberPattern() {
    // Group 1 is a leading euro sign, 2 the whole part, 3 the decimals, 4 the unit or word behind.
    // The form with thousands dots is tried first; otherwise "1.250" would be read as 1 with the
    // decimals 250. The look-behind keeps the 7 of "x7" from counting as a number.
    static const Regex pattern(
        R"((€\s*)?(?<![\p{L}\p{N}])(\d{1,3}(?:\.\d{3})+|\d+)(?:[,.](\d+))?(?![\p{N}])(?:\s*(%|€|[\p{L}]+))?)");
    return pattern;
}

const Regex& markerPattern() {
    // The boundaries on both sides keep "Schnee" and "neinsager" from matching.
    static const Regex pattern(R"(\b(nein|nee|ach ne|kommando zurück)\b)",
                               Regex::Case::insensitive);
    return pattern;
}

std::vector<std::string> texts(const UTF16Text& text, const std::vector<Regex::Match>& found) {
    std::vector<std::string> out;
    for (const auto& m : found)
        out.push_back(text.utf8(m.range));
    return out;
}

TEST(Regex, ReportsMatchesAndGroupsAsUTF16Ranges) {
    const UTF16Text text("\xF0\x9F\x98\x80 15 Euro, \xE2\x82\xAC 1.250,50 und x7 3%");
    const auto found = numberPattern().matches(text);
    ASSERT_EQ(texts(text, found),
              (std::vector<std::string>{"15 Euro", "\xE2\x82\xAC 1.250,50 und", "3%"}));
    // The emoji takes two UTF-16 units and the blank one, so "15 Euro" starts at 3.
    EXPECT_EQ(found[0].range, (UTF16Text::Range{3, 7}));
    EXPECT_EQ(found[0].group(1), std::nullopt);
    EXPECT_EQ(found[0].group(2), (UTF16Text::Range{3, 2}));
    EXPECT_EQ(found[0].group(3), std::nullopt);
    EXPECT_EQ(text.utf8(*found[0].group(4)), "Euro");
    EXPECT_EQ(text.utf8(*found[1].group(1)), "\xE2\x82\xAC ");
    EXPECT_EQ(text.utf8(*found[1].group(2)), "1.250");
    EXPECT_EQ(text.utf8(*found[1].group(3)), "50");
    // A number past groupCount() gives the same empty result as a group that took no part.
    EXPECT_EQ(found[1].group(5), std::nullopt);  // no such group
    EXPECT_EQ(found[1].group(0), found[1].range);
    EXPECT_EQ(numberPattern().groupCount(), 4u);
    // No match in an empty text; ill-formed UTF-8 reads as U+FFFD, which is no letter.
    EXPECT_TRUE(numberPattern().matches(UTF16Text()).empty());
    // The literal is split because a hex escape would otherwise swallow the digits 1 and 2.
    const UTF16Text broken(
        "\xFF"
        "12");
    ASSERT_EQ(numberPattern().matches(broken).size(), 1u);
    EXPECT_EQ(numberPattern().matches(broken)[0].range, (UTF16Text::Range{1, 2}));
}

TEST(Regex, CaseInsensitiveWholeWords) {
    // In "ach nee" the alternative "ach ne" fails at its closing boundary, and the "nee" further
    // on matches instead. The two blanks in "ach  ne" leave nothing to match.
    struct Case {
        std::string text;
        bool marker;
    } cases[] = {
        {"um zehn, Nein, um elf", true},
        {"NEE", true},
        {"Schnee", false},
        {"ach nee, am Freitag", true},
        {"ach  ne", false},
        {"Kommando ZURÜCK", true},
        {"neinsager", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(markerPattern().contains(c.text), c.marker) << c.text;
    const Regex sensitive("nein");
    EXPECT_FALSE(sensitive.contains("Nein"));
}

TEST(Regex, ExpandsATemplateForOneMatch) {
    const Regex pattern(R"(\b(aufs|ins)(\s+)Sport(x)?\b)");
    const UTF16Text text("Wir gehen ins  Sport");
    const auto m = pattern.firstMatch(text);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(pattern.expand(text, *m, "$1$2Board"), "ins  Board");
    // A backslash makes the next dollar sign literal, so "\$1" comes out as "$1" and not as a
    // group.
    EXPECT_EQ(pattern.expand(text, *m, "[$3]\\$1 \\$"), "[]$1 $");  // group 3 took no part
    // The second digit is then taken as plain text after group 1.
    EXPECT_EQ(pattern.expand(text, *m, "$10"), "ins0");             // no group 10
    // A single-digit group that the pattern lacks has no such way out and throws, as does a dollar
    // sign before a letter.
    EXPECT_THROW((void)pattern.expand(text, *m, "$4"), Regex::Failure);
    EXPECT_THROW((void)pattern.expand(text, *m, "$x"), Regex::Failure);
}

TEST(Regex, FirstMatchFromAPositionStillLooksBehind) {
    const UTF16Text text("a12 34");
    // From 2 the "2" follows a number character, so the look-behind refuses it.
    const auto m = numberPattern().firstMatch(text, 2);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(text.utf8(m->range), "34");
    // The text has 6 units. Starting at its end or beyond it is no error, just no match.
    EXPECT_EQ(numberPattern().firstMatch(text, 7), std::nullopt);
    EXPECT_EQ(numberPattern().firstMatch(text, 6), std::nullopt);
}

TEST(Regex, EmptyMatchesAdvanceOneScalar) {
    const Regex optional("x*");
    const UTF16Text text("a\xF0\x9F\x98\x80");
    const auto found = optional.matches(text);
    // The empty matches lie at 0, 1 and 3. Offset 2 is inside the emoji's surrogate pair and must
    // be skipped.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[1].range, (UTF16Text::Range{1, 0}));
    EXPECT_EQ(found[2].range, (UTF16Text::Range{3, 0}));
}

TEST(Regex, ReplacesAllWithTemplates) {
    const Regex spaced(R"((\d)\s+(%))");
    EXPECT_EQ(spaced.replaceAll("5 % und 7  %", "$1$2"), "5% und 7%");
    // Only the word is replaced and the blanks around it stay, hence three in a row.
    EXPECT_EQ(markerPattern().replaceAll("a NEIN b nee c", " "), "a   b   c");
    EXPECT_EQ(markerPattern().replaceAll("ohne", "x"), "ohne");
    // The escaped dollar sign is followed by group 1, which holds the digit 1.
    EXPECT_EQ(spaced.replaceAll("1 %", R"(\$$1)"), "$1");
    EXPECT_EQ(Regex(R"((?<n>\d+))").replaceAll("a 12", "<${n}>"), "a <12>");
    try {
        (void)spaced.replaceAll("1 %", "$3");
        FAIL() << "template with a missing group accepted";
    } catch (const Regex::Failure& failure) {
        EXPECT_EQ(failure.code(), Regex::Failure::Code::invalidTemplate);
    }
    // A template is only looked at when something matches.
    EXPECT_EQ(spaced.replaceAll("nichts", "$3"), "nichts");
}

TEST(Regex, RefusesAnInvalidPattern) {
    try {
        Regex broken("(unclosed");
        FAIL() << "invalid pattern compiled";
    } catch (const Regex::Failure& failure) {
        EXPECT_EQ(failure.code(), Regex::Failure::Code::invalidPattern);
    }
}

Regex::Failure::Code failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Regex::Failure& failure) {
        return failure.code();
    }
    // Reached only when the call did not throw. The value returned next merely satisfies the
    // signature; the test has already failed here.
    ADD_FAILURE() << "no failure";
    return Regex::Failure::Code::invalidPattern;
}

// A search the engine gives up (its step budget or its stack ran out) is an error, never "no
// match" and never the end of the matches found so far.
TEST(Regex, ReportsASearchTheEngineGaveUp) {
    using Code = Regex::Failure::Code;
    // With no "b" in the text, the nested repeats can split a run of "a" in exponentially many
    // ways before giving up.
    static const Regex nested("(a+)+b");
    const UTF16Text run(std::string(2000, 'a'));
    EXPECT_EQ(failureOf([&] { (void)nested.matches(run); }), Code::searchFailed);
    EXPECT_EQ(failureOf([&] { (void)nested.contains(run); }), Code::searchFailed);
    EXPECT_EQ(failureOf([&] { (void)nested.firstMatch(run, 10); }), Code::searchFailed);
    EXPECT_EQ(failureOf([&] { (void)nested.replaceAll(run, "x"); }), Code::searchFailed);

    // A number too long for the backtracking stack, after a number that was found.
    const UTF16Text digits("7 Euro, Budget " + std::string(150000, '9') + " Euro");
    // The "7 Euro" found first must not come back as a partial result.
    EXPECT_EQ(failureOf([&] { (void)numberPattern().matches(digits); }), Code::searchFailed);
}

TEST(Regex, TheStepBudgetGrowsWithTheText) {
    std::string numbers;
    for (int i = 0; i < 100000; ++i)
        numbers += "12 ";
    // A fixed budget for the whole text could run out here, although each single match is cheap.
    EXPECT_EQ(numberPattern().matches(UTF16Text(numbers)).size(), 100000u);
}

TEST(Regex, SharedPatternsMatchOnManyThreadsAtOnce) {
    // First use races on purpose: the function-local static is built once.
    const UTF16Text text("Budget 500 Euro, nein, 1.000 \xE2\x82\xAC und 2,5 %");
    std::vector<std::vector<std::string>> results(8);
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, and the vector has its full size beforehand, so the
    // slots need no lock.
    for (std::size_t t = 0; t < results.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                results[t] = texts(text, numberPattern().matches(text));
                if (!markerPattern().contains(text)) results[t].clear();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    const auto serial = texts(text, numberPattern().matches(text));
    // The three are "500 Euro", "1.000 €" and "2,5 %"; the euro sign goes to the number before it.
    ASSERT_EQ(serial.size(), 3u);
    for (const auto& result : results)
        EXPECT_EQ(result, serial);
}

}  // namespace
}  // namespace varn
