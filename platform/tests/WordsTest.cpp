/*
 * Pins how word splitting and joining treat gaps: whitespaceWords() drops blank runs, but joined()
 * keeps an empty piece, hence two separators in "a--b".
 */
#include "varn/platform/Words.h"

#include <gtest/gtest.h>

namespace varn::text {
namespace {

TEST(Words, JoinedPutsTheSeparatorOnlyBetweenPieces) {
    EXPECT_EQ(joined(whitespaceWords("  Guten\tMorgen  Frau Müller ")), "Guten Morgen Frau Müller");
    EXPECT_EQ(joined(std::vector<std::string>{"a", "", "b"}, "-"), "a--b");
    EXPECT_EQ(joined(std::vector<std::string>{"eins"}, ", "), "eins");
    EXPECT_EQ(joined(std::vector<std::string>{}), "");
}

}  // namespace
}  // namespace varn::text
