#include "varn/core/SequenceMatcher.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace varn {
namespace sequence_matching {
void PrintTo(const Block& b, std::ostream* os) {
    *os << "(" << b.i << ", " << b.j << ", " << b.size << ")";
}
void PrintTo(const Opcode& o, std::ostream* os) {
    *os << rawValue(o.tag) << "(" << o.i1 << ", " << o.i2 << ", " << o.j1 << ", " << o.j2 << ")";
}
}  // namespace sequence_matching

namespace {

using Matcher = SequenceMatcher<char>;
using Block = Matcher::Block;
using Opcode = Matcher::Opcode;
using Tag = Matcher::Tag;

std::vector<char> chars(std::string_view s) {
    return {s.begin(), s.end()};
}

struct MatcherCase {
    const char* a;
    const char* b;
    std::vector<Block> blocks;
    std::vector<Opcode> opcodes;
    double ratio;
};

TEST(SequenceMatcherTest, Examples) {
    const std::vector<MatcherCase> cases = {
        // Two empty sequences: only the sentinel, no opcodes, ratio 1.
        {"", "", {{0, 0, 0}}, {}, 1.0},
        // One side empty: one operation covering everything.
        {"", "abc", {{0, 3, 0}}, {{Tag::insert, 0, 0, 0, 3}}, 0.0},
        {"abc", "", {{3, 0, 0}}, {{Tag::delete_, 0, 3, 0, 0}}, 0.0},
        // Identical sequences.
        {"abcd", "abcd", {{0, 0, 4}, {4, 4, 0}}, {{Tag::equal, 0, 4, 0, 4}}, 1.0},
        // A tie: the earliest block in a wins.
        {"xyx",
         "x",
         {{0, 0, 1}, {3, 1, 0}},
         {{Tag::equal, 0, 1, 0, 1}, {Tag::delete_, 1, 3, 1, 1}},
         0.5},
        // Ties in a go to the earliest block in b.
        {"x",
         "xyx",
         {{0, 0, 1}, {1, 3, 0}},
         {{Tag::equal, 0, 1, 0, 1}, {Tag::insert, 1, 1, 1, 3}},
         0.5},
        {"qabxcd",
         "abycdf",
         {{1, 0, 2}, {4, 3, 2}, {6, 6, 0}},
         {{Tag::delete_, 0, 1, 0, 0},
          {Tag::equal, 1, 3, 0, 2},
          {Tag::replace, 3, 4, 2, 3},
          {Tag::equal, 4, 6, 3, 5},
          {Tag::insert, 6, 6, 5, 6}},
         8.0 / 12.0},
        // No junk: the blank counts like every other element, so the longest block is " abcd".
        {" abcd",
         "abcd abcd",
         {{0, 4, 5}, {5, 9, 0}},
         {{Tag::insert, 0, 0, 0, 4}, {Tag::equal, 0, 5, 4, 9}},
         10.0 / 14.0},
        {"abcd",
         "bcde",
         {{1, 0, 3}, {4, 4, 0}},
         {{Tag::delete_, 0, 1, 0, 0}, {Tag::equal, 1, 4, 0, 3}, {Tag::insert, 4, 4, 3, 4}},
         0.75},
        {"abc", "xyz", {{3, 3, 0}}, {{Tag::replace, 0, 3, 0, 3}}, 0.0},
    };
    for (const auto& c : cases) {
        const Matcher m(chars(c.a), chars(c.b));
        EXPECT_EQ(m.matchingBlocks(), c.blocks) << c.a << " / " << c.b;
        EXPECT_EQ(m.opcodes(), c.opcodes) << c.a << " / " << c.b;
        EXPECT_DOUBLE_EQ(m.ratio(), c.ratio) << c.a << " / " << c.b;
    }
}

TEST(SequenceMatcherTest, PopularElementsAreNotJunk) {
    // 300 elements: a matcher with a popularity heuristic would ignore the frequent "x" here.
    std::string a(300, 'x');
    std::string b = a;
    b[150] = 'y';
    const Matcher m(chars(a), chars(b));
    EXPECT_EQ(m.matchingBlocks(),
              (std::vector<Block>{{0, 0, 150}, {150, 151, 149}, {300, 300, 0}}));
    EXPECT_DOUBLE_EQ(m.ratio(), 598.0 / 600.0);
}

TEST(SequenceMatcherTest, WordsAsElements) {
    using Words = std::vector<std::string>;
    const SequenceMatcher<std::string> m(Words{"das", "Budget", "steht", "fest"},
                                         Words{"das", "Budget", "ist", "fest"});
    EXPECT_EQ(m.opcodes(),
              (std::vector<Opcode>{
                  {Tag::equal, 0, 2, 0, 2}, {Tag::replace, 2, 3, 2, 3}, {Tag::equal, 3, 4, 3, 4}}));
    EXPECT_DOUBLE_EQ(m.ratio(), 0.75);
}

TEST(SequenceMatcherTest, StringRatioCountsScalars) {
    // "é" precomposed (1 scalar) against "e" + combining acute (2 scalars): 2 of 3 scalars match.
    EXPECT_DOUBLE_EQ(SequenceMatcher<char32_t>::ratio("caf\u00E9", "cafe\u0301"), 6.0 / 9.0);
    EXPECT_DOUBLE_EQ(SequenceMatcher<char32_t>::ratio("Straße", "Strasse"), 10.0 / 13.0);
    EXPECT_DOUBLE_EQ(SequenceMatcher<char32_t>::ratio("", ""), 1.0);
}

// The word-sized fast path finds the same blocks as the general matcher, up to and past its
// buffer size.
TEST(SequenceMatcherTest, ScalarRatioAgreesWithTheGeneralMatcher) {
    std::mt19937 random(11);
    for (int round = 0; round < 400; ++round) {
        std::u32string a(random() % 70, U'a'), b(random() % 70, U'a');
        for (char32_t& c : a)
            c = static_cast<char32_t>(U'a' + random() % 4);
        for (char32_t& c : b)
            c = static_cast<char32_t>(U'a' + random() % 4);
        const SequenceMatcher<char32_t> general({a.begin(), a.end()}, {b.begin(), b.end()});
        EXPECT_EQ(SequenceMatcher<char32_t>::scalarRatio(a, b), general.ratio());
    }
    EXPECT_EQ(SequenceMatcher<char32_t>::scalarRatio(U"", U""), 1.0);
    EXPECT_EQ(SequenceMatcher<char32_t>::scalarRatio(U"kubernetes", U"cubernetis"), 0.8);
}

TEST(SequenceMatcherTest, TagRawValues) {
    EXPECT_EQ(rawValue(Tag::delete_), "delete");
    EXPECT_EQ(fromRawValue<Tag>("replace"), Tag::replace);
    EXPECT_EQ(allCases<Tag>(), (std::array{Tag::equal, Tag::replace, Tag::delete_, Tag::insert}));
}

// Whatever the input, the blocks are true matches in ascending order that never touch, and the
// opcodes cover both sequences without gaps.
TEST(SequenceMatcherTest, BlocksAndOpcodesAreConsistent) {
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        std::vector<char> a(random() % 25), b(random() % 25);
        for (char& c : a)
            c = static_cast<char>('a' + random() % 3);
        for (char& c : b)
            c = static_cast<char>('a' + random() % 3);
        const Matcher m(a, b);

        const auto blocks = m.matchingBlocks();
        ASSERT_FALSE(blocks.empty());
        EXPECT_EQ(blocks.back(), (Block{a.size(), b.size(), 0}));
        for (std::size_t k = 0; k + 1 < blocks.size(); ++k) {
            const Block& x = blocks[k];
            EXPECT_GT(x.size, 0u);
            for (std::size_t n = 0; n < x.size; ++n)
                EXPECT_EQ(a[x.i + n], b[x.j + n]);
            const Block& y = blocks[k + 1];
            EXPECT_LE(x.i + x.size, y.i);
            EXPECT_LE(x.j + x.size, y.j);
            if (k + 2 < blocks.size()) {
                EXPECT_FALSE(x.i + x.size == y.i && x.j + x.size == y.j) << "touching blocks";
            }
        }

        std::size_t i = 0, j = 0;
        for (const Opcode& op : m.opcodes()) {
            EXPECT_EQ(op.i1, i);
            EXPECT_EQ(op.j1, j);
            i = op.i2;
            j = op.j2;
        }
        EXPECT_EQ(i, a.size());
        EXPECT_EQ(j, b.size());
    }
}

}  // namespace
}  // namespace varn
