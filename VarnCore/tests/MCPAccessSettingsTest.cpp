#include "varn/core/MCPAccessSettings.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

using testing::writeFile;

class MCPAccessSettingsTest : public testing::SandboxTest {};

TEST_F(MCPAccessSettingsTest, ReadingFailsClosed) {
    const auto file = dataRoot() / "mcp-access.json";
    EXPECT_EQ(MCPAccessSettings::defaultURL(), file);
    const MCPAccessSettings closed;
    EXPECT_EQ(MCPAccessSettings::load(file), closed) << "missing file";

    const std::vector<std::pair<const char*, std::string>> closedCases{
        {"not json", "{dictations: true"},
        {"not an object", "[true]"},
        {"lists missing", R"({"dictations": true})"},
        {"number for dictations",
         R"({"dictations": 1, "protectedApps": [], "protectedLabels": []})"},
        {"text for dictations",
         R"({"dictations": "true", "protectedApps": [], "protectedLabels": []})"},
        {"non-string in a list",
         R"({"dictations": true, "protectedApps": ["a", 2], "protectedLabels": []})"},
        {"null list", R"({"dictations": true, "protectedApps": null, "protectedLabels": []})"},
        {"followed by NUL bytes",
         R"({"dictations": true, "protectedApps": [], "protectedLabels": []})" +
             std::string(3, '\0') + "x"},
    };
    for (const auto& [name, content] : closedCases) {
        writeFile(file, content);
        EXPECT_EQ(MCPAccessSettings::load(file), closed) << name;
    }
    std::filesystem::remove(file);
    std::filesystem::create_directories(file);
    EXPECT_EQ(MCPAccessSettings::load(file), closed) << "a directory";
    for (const testing::HostileFile kind : testing::kHostileFiles) {
        testing::makeHostileFile(file, kind);
        EXPECT_EQ(MCPAccessSettings::load(file), closed) << testing::describe(kind);
    }
}

TEST_F(MCPAccessSettingsTest, ReadsEntriesUnchangedAndIgnoresOtherKeys) {
    const auto file = dataRoot() / "mcp-access.json";
    writeFile(file, R"({"dictations": true, "protectedApps": ["com.Bank.App", "x", "x"],
                        "protectedLabels": [" Projekt Ö "], "future": {"a": 1}})");
    const MCPAccessSettings expected{true, {"com.Bank.App", "x", "x"}, {" Projekt Ö "}};
    EXPECT_EQ(MCPAccessSettings::load(file), expected);
    EXPECT_EQ(MCPAccessSettings::builtinLabels(), std::vector<std::string>{"Kunde"});
}

TEST_F(MCPAccessSettingsTest, SaveRoundTripsPrivatelyIntoANewFolder) {
    const auto file = root() / "new" / "folder" / "mcp-access.json";
    const MCPAccessSettings settings{true, {"b.app", "A.app"}, {"Zeta", "alpha"}};
    settings.save(file);
    EXPECT_EQ(MCPAccessSettings::load(file), settings);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    const std::string text = testing::readFile(file);
    EXPECT_LT(text.find("\"dictations\""), text.find("\"protectedApps\""));
    EXPECT_LT(text.find("\"protectedApps\""), text.find("\"protectedLabels\""));
    EXPECT_NE(text.find('\n'), std::string::npos) << "pretty-printed";
    // Order matters for equality.
    EXPECT_NE(settings, (MCPAccessSettings{true, {"A.app", "b.app"}, {"Zeta", "alpha"}}));
}

}  // namespace
}  // namespace varn
