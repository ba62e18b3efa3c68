#include "varn/agent/MCPSnippet.h"

#include <gtest/gtest.h>

#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

class MCPSnippetTest : public testing::SandboxTest {};

TEST_F(MCPSnippetTest, LoadsPresentEntriesInFileOrder) {
    const auto file = dataRoot() / "data" / "snippets.json";
    EXPECT_EQ(MCPSnippet::defaultURL(), file);
    testing::writeFile(file, R"({"format": "varn-snippets", "extra": 1, "snippets": [
        {"id": "1", "trigger": "mfg", "text": "Mit freundlichen Grüßen", "deleted": false},
        {"id": "2", "trigger": "gone", "text": "x", "deleted": true},
        {"id": "3", "trigger": " mfg ", "text": "", "color": "red"},
        {"id": "3", "trigger": " mfg ", "text": "", "deleted": null}
    ]})");
    const std::vector<MCPSnippet> expected{
        {"1", "mfg", "Mit freundlichen Grüßen"}, {"3", " mfg ", ""}, {"3", " mfg ", ""}};
    EXPECT_EQ(MCPSnippet::load(file), expected);
}

TEST_F(MCPSnippetTest, AnythingBadGivesTheEmptyList) {
    const auto file = dataRoot() / "data" / "snippets.json";
    EXPECT_TRUE(MCPSnippet::load(file).empty());
    EXPECT_FALSE(std::filesystem::exists(file.parent_path())) << "loading creates nothing";

    const std::vector<std::pair<const char*, std::string>> cases{
        {"other format", R"({"format": "other", "snippets": []})"},
        {"format missing", R"({"snippets": [{"id": "1", "trigger": "a", "text": "b"}]})"},
        {"snippets missing", R"({"format": "varn-snippets"})"},
        {"entry without trigger",
         R"({"format": "varn-snippets", "snippets": [{"id": "1", "trigger": "a", "text": "b"},
                                                     {"id": "2", "text": "c"}]})"},
        {"id of another type",
         R"({"format": "varn-snippets", "snippets": [{"id": 1, "trigger": "a", "text": "b"}]})"},
        {"deleted not a Boolean",
         R"({"format": "varn-snippets", "snippets": [{"id": "1", "trigger": "a", "text": "b", "deleted": "no"}]})"},
        {"not json", "varn-snippets"},
        {"array at top", "[]"},
    };
    for (const auto& [name, content] : cases) {
        testing::writeFile(file, content);
        EXPECT_TRUE(MCPSnippet::load(file).empty()) << name;
    }
}

}  // namespace
}  // namespace varn
