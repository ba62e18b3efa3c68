/*
 * Checks the JSON helpers and the enum mapping they build on: how values are dumped, what the
 * parser refuses, and how strictly fields are decoded. The parser reports bad input through a
 * result that tests false, while dumping and the decode helpers throw JsonError.
 */
#include "varn/platform/Json.h"

#include <gtest/gtest.h>

#include <cmath>

#include "varn/platform/Enum.h"

namespace varn {
namespace {

enum class Colour { red, darkBlue };

}  // namespace

// A specialization must stand in a namespace that encloses its template, which an unnamed one does
// not, so the unnamed namespace is closed before this and reopened after it.
template <>
struct EnumTraits<Colour> {
    static constexpr std::string_view name = "Colour";
    // The order here is the order allCases returns.
    static constexpr std::array cases{EnumCase{Colour::red, "red"},
                                      EnumCase{Colour::darkBlue, "darkBlue"}};
};

namespace {

TEST(Json, DumpSortsKeysAndControlsSlashes) {
    Json value = {{"b", "a/b"}, {"a", 1}};
    EXPECT_EQ(json::dump(value), R"({"a":1,"b":"a/b"})");
    EXPECT_EQ(json::dump(value, json::Layout::compact, json::Slashes::escaped),
              R"({"a":1,"b":"a\/b"})");
    EXPECT_EQ(json::dump(value, json::Layout::pretty), "{\n  \"a\": 1,\n  \"b\": \"a/b\"\n}");
    // Json sorts its keys, while OrderedJson keeps the order of insertion.
    OrderedJson ordered;
    ordered["z"] = 1;
    ordered["a"] = 2;
    EXPECT_EQ(json::dump(ordered), R"({"z":1,"a":2})");
}

TEST(Json, RefusesNonFiniteAndRepairsInvalidUtf8) {
    EXPECT_THROW(json::dump(Json{{"x", NAN}}), JsonError);
    EXPECT_THROW(json::dump(Json::array({1.0, INFINITY})), JsonError);
    // The stray byte becomes U+FFFD, the three bytes EF BF BD, instead of an error.
    EXPECT_EQ(json::dump(Json("a\xFF")), "\"a\xEF\xBF\xBD\"");
}

TEST(Json, ParseBoundsNesting) {
    // 256 levels are the deepest accepted; 257 are refused.
    EXPECT_TRUE(json::parse(std::string(256, '[') + std::string(256, ']')));
    EXPECT_FALSE(json::parse(std::string(257, '[') + std::string(257, ']')));
    // Brackets inside strings do not count.
    EXPECT_TRUE(json::parse("\"" + std::string(1000, '[') + "\""));
    EXPECT_FALSE(json::parse("{\"a\":"));
    EXPECT_FALSE(json::parse(""));
}

TEST(Json, StrictDecodeHelpers) {
    // Numbers convert where nothing is lost: 3.0 reads as the integer 3 and 4 as a double, but
    // 1e30 fits no integer type. Null and a missing key both count as absent.
    const Json object = Json::parse(R"({"s":"x","n":3.0,"i":4,"b":true,"z":null,"big":1e30})");
    EXPECT_EQ(json::requireString(object, "s"), "x");
    EXPECT_EQ(json::requireInt(object, "n"), 3);
    EXPECT_EQ(json::requireDouble(object, "i"), 4.0);
    EXPECT_FALSE(json::optionalString(object, "z"));
    EXPECT_FALSE(json::optionalString(object, "missing"));
    EXPECT_THROW(json::requireInt(object, "big"), JsonError);
    EXPECT_THROW(json::requireString(object, "n"), JsonError);
    try {
        json::require(object, "id");
        FAIL();
    } catch (const JsonError& e) {
        EXPECT_STREQ(e.what(), "No value associated with key \"id\".");
    }
    EXPECT_EQ(json::singleKey(Json::parse(R"({"system":{}})")), "system");
    // No key, two keys and a value that is no object all give the same message.
    for (const char* bad : {"{}", R"({"a":1,"b":2})", "[]"}) {
        try {
            json::singleKey(Json::parse(bad));
            FAIL() << bad;
        } catch (const JsonError& e) {
            EXPECT_EQ(e.what(), json::kInvalidNumberOfKeys);
        }
    }
}

TEST(Json, EnumRawValues) {
    EXPECT_EQ(rawValue(Colour::darkBlue), "darkBlue");
    EXPECT_EQ(fromRawValue<Colour>("red"), Colour::red);
    // Raw values match by exact case.
    EXPECT_FALSE(fromRawValue<Colour>("Red"));
    EXPECT_EQ((allCases<Colour>()), (std::array{Colour::red, Colour::darkBlue}));
    EXPECT_EQ(json::enumValue<Colour>(Json("red")), Colour::red);
    EXPECT_THROW(json::enumValue<Colour>(Json("blue")), JsonError);
    EXPECT_THROW(json::enumValue<Colour>(Json(1)), JsonError);
}

}  // namespace
}  // namespace varn
