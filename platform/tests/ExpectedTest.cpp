/*
 * Checks the result type that holds either a value or a failure. A small parser supplies both
 * outcomes, and the tests compare them, unwrap them and chain further steps onto them. A failure
 * has to pass through later steps unchanged, without their functions being run. Results without a
 * value and values that can only be moved are covered as well.
 */
#include "varn/platform/Expected.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace varn {
namespace {

enum class Refusal { tooLarge, missing };

// Gives the tests both kinds of failure: no text is missing, and "500" is tooLarge, while 100 is
// still accepted. Other text must start with a number, as std::stoi throws its own exceptions.
Expected<int, Refusal> parseSize(const std::string& text) {
    if (text.empty()) return Unexpected(Refusal::missing);
    const int size = std::stoi(text);
    if (size > 100) return Unexpected(Refusal::tooLarge);
    return size;
}

TEST(Expected, HoldsAValueOrAFailure) {
    const auto good = parseSize("42");
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, 42);
    EXPECT_EQ(good.value(), 42);
    EXPECT_EQ(good, 42);
    EXPECT_EQ(good.value_or(7), 42);

    const auto bad = parseSize("");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), Refusal::missing);
    EXPECT_EQ(bad, Unexpected(Refusal::missing));
    EXPECT_NE(bad, 42);
    EXPECT_EQ(bad.value_or(7), 7);
    // The exception carries the failure with it, so a caller who unwraps without asking can still
    // learn the reason.
    try {
        (void)bad.value();
        FAIL() << "value() of a failure must throw";
    } catch (const BadExpectedAccess<Refusal>& error) {
        EXPECT_EQ(error.error(), Refusal::missing);
    }
}

TEST(Expected, ChainsStepsAndPassesFailuresThrough) {
    // Its limit is lower than the parser's, so 60 passes parseSize and is refused here. That tells
    // a failure of the second step from one of the first.
    const auto doubled = [](int n) -> Expected<int, Refusal> {
        if (n > 50) return Unexpected(Refusal::tooLarge);
        return n * 2;
    };
    EXPECT_EQ(parseSize("20").and_then(doubled), 40);
    EXPECT_EQ(parseSize("60").and_then(doubled), Unexpected(Refusal::tooLarge));
    EXPECT_EQ(parseSize("").and_then(doubled), Unexpected(Refusal::missing));

    // transform wraps the plain result itself: the value type changes from int to string, and the
    // failure type stays.
    const auto label = parseSize("5").transform([](int n) { return std::to_string(n) + " MiB"; });
    static_assert(std::is_same_v<decltype(label), const Expected<std::string, Refusal>>);
    EXPECT_EQ(label, std::string("5 MiB"));

    // or_else runs for a failure and may answer with a value, here 0 for missing, or hand the
    // failure on.
    const auto recovered = parseSize("").or_else([](Refusal r) -> Expected<int, Refusal> {
        if (r == Refusal::missing) return 0;
        return Unexpected(r);
    });
    EXPECT_EQ(recovered, 0);
    EXPECT_EQ(
        parseSize("500").or_else([](Refusal r) -> Expected<int, Refusal> { return Unexpected(r); }),
        Unexpected(Refusal::tooLarge));

    // Replaces the type of the failure, as needed when results pass between parts with different
    // error types.
    const auto text = parseSize("").transform_error([](Refusal) { return std::string("fehlt"); });
    EXPECT_EQ(text.error(), "fehlt");
}

TEST(Expected, VoidValueAndMoveOnlyValues) {
    const Expected<void, Refusal> done;
    EXPECT_TRUE(done);
    EXPECT_NO_THROW(done.value());
    const Expected<void, Refusal> refused = Unexpected(Refusal::missing);
    EXPECT_THROW(refused.value(), BadExpectedAccess<Refusal>);
    // Counts the functions that were run: one for the success and none for the refusal.
    int calls = 0;
    EXPECT_EQ(done.transform([&] { return ++calls; }), 1);
    EXPECT_FALSE(refused.transform([&] { ++calls; }));
    EXPECT_EQ(calls, 1);

    Expected<std::unique_ptr<int>, Refusal> owned = std::make_unique<int>(3);
    // Calling transform on an rvalue moves the pointer into the function; a copy would not
    // compile.
    const auto moved = std::move(owned).transform([](std::unique_ptr<int> p) { return *p + 1; });
    EXPECT_EQ(moved, 4);
}

}  // namespace
}  // namespace varn
