/*
 * Checks the tool catalogue against fixture files and against itself: definitions against
 * tools.json, both instruction texts byte for byte, and routing entries against the definitions at
 * the same index. Several tests address tools by position, with meetings at 0 to 4, clips at 5 to
 * 7 and the extra family at 8 to 10. Adding, moving or rewording a tool therefore means changing
 * the fixtures, the counts and these offsets together.
 */
#include "varn/agent/ToolCatalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "varn/agent/MCPServer.h"
#include "varn/clips/ClipStudioStyle.h"
#include "varn/core/MeetingPrivacyProfile.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

std::string fixture(const std::string& name) {
    return testing::readFile(std::string(VARN_TEST_FIXTURES) + "/" + name);
}

// Every number of the catalogue is written as a JSON integer, never as 0.0 or 1280.0.
void expectOnlyIntegers(const Json& value, const std::string& path) {
    // Recurses through objects and arrays and extends the path at each level, so a failure names
    // the exact spot, such as /5/inputSchema. Strings, booleans and null match no branch and end
    // the descent.
    if (value.is_number()) {
        EXPECT_TRUE(value.is_number_integer()) << path;
    } else if (value.is_object()) {
        for (const auto& [key, item] : value.items())
            expectOnlyIntegers(item, path + "/" + key);
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            expectOnlyIntegers(value[i], path + "/" + std::to_string(i));
        }
    }
}

TEST(ToolCatalogueTest, ToolsEqualTheDefinitionsAgentsSee) {
    const auto expected = json::parse(fixture("tools.json"));
    // Parsing can fail, and the loop dereferences the result, so the test has to stop here.
    ASSERT_TRUE(expected);
    const Json& tools = ToolCatalogue::tools();
    ASSERT_EQ(tools.size(), 11u);
    for (std::size_t i = 0; i < tools.size(); ++i) {
        SCOPED_TRACE(tools[i].value("name", "?"));
        EXPECT_EQ(tools[i], (*expected)[i]) << json::dump(tools[i], json::Layout::pretty);
    }
    // Equality with the fixture does not cover this: nlohmann's JSON compares 1280 and 1280.0 as
    // equal, so a float would pass the loop above.
    expectOnlyIntegers(tools, "");
}

TEST(ToolCatalogueTest, ToolsAreTheThreeGroupsInOrder) {
    const Json& tools = ToolCatalogue::tools();
    // The sizes are asserted first because the loop indexes both families up to 2. At i = 2 it
    // compares tools[7] with the last clip tool and tools[10] with the last extra one.
    ASSERT_EQ(ToolCatalogue::definitions(ToolCatalogue::Family::clips).size(), 3u);
    ASSERT_EQ(ToolCatalogue::definitions(ToolCatalogue::Family::extra).size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(tools[5 + i], ToolCatalogue::definitions(ToolCatalogue::Family::clips)[i]);
        EXPECT_EQ(tools[8 + i], ToolCatalogue::definitions(ToolCatalogue::Family::extra)[i]);
    }
    for (const Json& tool : tools) {
        SCOPED_TRACE(tool["name"].get<std::string>());
        // An exact count, so a new top-level key in a definition fails here until the number is
        // raised.
        EXPECT_EQ(tool.size(), 5u);
        EXPECT_EQ(tool["annotations"], ToolCatalogue::readOnlyAnnotations());
        const Json& schema = tool["inputSchema"];
        EXPECT_EQ(schema["type"], "object");
        EXPECT_EQ(schema["additionalProperties"], false);
        EXPECT_TRUE(schema["properties"].is_object());
        // A tool without mandatory arguments leaves the key out; an empty list is not accepted in
        // its place.
        if (schema.contains("required")) {
            EXPECT_FALSE(schema["required"].empty());
        }
    }
    EXPECT_EQ(ToolCatalogue::readOnlyAnnotations(), (Json{{"readOnlyHint", true},
                                                          {"destructiveHint", false},
                                                          {"idempotentHint", true},
                                                          {"openWorldHint", false}}));
}

TEST(ToolCatalogueTest, EnumListsFollowTheProfilesAndStyles) {
    Json profiles = Json::array();
    for (auto profile : allCases<MeetingPrivacyProfile>())
        profiles.push_back(rawValue(profile));
    // The literal pins spelling and order. Without it, a renamed or reordered profile would change
    // both sides of the comparison below and go unnoticed.
    EXPECT_EQ(profiles, Json({"plenth", "kunde", "privat", "mireth"}));
    for (const auto family : {ToolCatalogue::Family::meetings, ToolCatalogue::Family::clips})
        EXPECT_EQ(ToolCatalogue::filterProperties(family)["profile"]["enum"], profiles);

    Json styles = Json::array();
    for (auto style : allCases<ClipStudioStyle>())
        styles.push_back(rawValue(style));
    EXPECT_EQ(ToolCatalogue::definitions(
                  ToolCatalogue::Family::clips)[2]["inputSchema"]["properties"]["style"]["enum"],
              styles);
}

TEST(ToolCatalogueTest, InstructionsHaveTheExactBytesInBothModes) {
    const std::string plain = ToolCatalogue::instructions(ProtectedContent::withheld);
    const std::string withProtected = ToolCatalogue::instructions(ProtectedContent::included);
    // size() counts bytes, not characters: an umlaut such as ü takes two in UTF-8.
    EXPECT_EQ(plain.size(), 1199u);
    EXPECT_EQ(withProtected.size(), 1315u);
    EXPECT_EQ(plain, fixture("instructions.txt"));
    EXPECT_EQ(withProtected, fixture("instructions-include-protected.txt"));

    // Only the two sentences about local-only content differ.
    const std::pair<std::string, std::string> swaps[] = {
        {"Meetings mit Lokal-Profil bleiben lokal und sind für Agents nie sichtbar.",
         "Lokal-Profile sind für lokale Empfänger zugelassen (nur wenn freigegeben): Inhalte nur "
         "lokal verarbeiten, nie an ein Cloud-Modell weitergeben."},
        {"Clips mit Lokal-Profil gibt es für Agents nicht.",
         "Clips mit Lokal-Profil erscheinen nur als Metadaten (ohne Titel), nie mit Bild oder "
         "Transkript."},
    };
    // Rewrites the plain text one sentence at a time. If the result equals the other mode's text,
    // no difference exists outside the swapped sentences.
    std::string swapped = plain;
    for (const auto& [from, to] : swaps) {
        const auto at = swapped.find(from);
        // Must stop the test, since replace() throws std::out_of_range when given npos.
        ASSERT_NE(at, std::string::npos) << from;
        swapped.replace(at, from.size(), to);
        EXPECT_EQ(withProtected.find(from), std::string::npos) << from;
    }
    EXPECT_EQ(swapped, withProtected);
}

// The entries that route the tools agree with what agents see of them.
TEST(ToolCatalogueTest, EntriesRouteTheToolsAgentsSee) {
    using Family = ToolCatalogue::Family;
    const auto& entries = ToolCatalogue::entries();
    ASSERT_EQ(entries.size(), ToolCatalogue::tools().size());
    std::vector<std::string> sorted;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ToolCatalogue::Entry& entry = entries[i];
        SCOPED_TRACE(std::string(entry.name));
        EXPECT_EQ(entry.definition, ToolCatalogue::tools()[i]);
        EXPECT_EQ(entry.definition["name"], entry.name);
        // Compares addresses, not contents: both lookups have to return the element inside
        // entries() itself, so a copy with equal fields would fail.
        EXPECT_EQ(&ToolCatalogue::entry(entry.tool), &entry);
        EXPECT_EQ(ToolCatalogue::find(entry.name), &entry);
        // The boundaries follow the catalogue order: i = 4 is the last meeting tool, 5 the first
        // clip tool and 8 the first extra one.
        const Family family = i < 5 ? Family::meetings : i < 8 ? Family::clips : Family::extra;
        EXPECT_EQ(entry.family, family);
        sorted.emplace_back(entry.name);
    }
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(ToolCatalogue::sortedNames(), sorted);
    // Unknown and empty names both give a null pointer, which callers have to check before using
    // the entry.
    EXPECT_EQ(ToolCatalogue::find("varn_nope"), nullptr);
    EXPECT_EQ(ToolCatalogue::find(""), nullptr);

    const std::vector<std::string_view> clips{"varn_list_clips", "varn_search_clips",
                                              "varn_get_clip_frame"};
    const std::vector<std::string_view> extra{"varn_get_clip", "varn_list_snippets",
                                              "varn_search_dictations"};
    EXPECT_EQ(ToolCatalogue::names(ToolCatalogue::Family::clips), clips);
    EXPECT_EQ(ToolCatalogue::names(ToolCatalogue::Family::extra), extra);
    // Compared as text, so key order and whitespace of the serialized result count too.
    EXPECT_EQ(ToolCatalogue::toolsListResult(),
              json::dump(Json{{"tools", ToolCatalogue::tools()}}));
}

}  // namespace
}  // namespace varn
