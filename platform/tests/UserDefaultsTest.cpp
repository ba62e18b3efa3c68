/*
 * Runs one shared sequence against an in-memory and a JSON file store, then checks what concerns
 * the file store alone and the process-wide standard store. The sequence expects an empty store
 * and leaves "label" and "restoreDelayMs" behind; the file test compares the file with exactly
 * these, so the two must change together. The files live in the fixture's temporary folder.
 */
#include "varn/platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>

#include "varn/platform/Files.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

using testing::SandboxTest;
using testing::ScopedEnv;

class UserDefaultsTest : public SandboxTest {};

// What both backends must do.
void exercise(UserDefaults& defaults) {
    EXPECT_EQ(defaults.value("speechGate"), std::nullopt);
    EXPECT_EQ(defaults.boolean("speechGate"), std::nullopt);
    // A stored false must stay distinct from a missing key, which reads as nullopt.
    defaults.set("speechGate", false);
    EXPECT_EQ(defaults.boolean("speechGate"), false);
    defaults.set("speechGate", true);
    EXPECT_EQ(defaults.boolean("speechGate"), true);
    defaults.set("restoreDelayMs", 380);
    EXPECT_EQ(defaults.value("restoreDelayMs"), Json(380));
    // A value of another type is no Boolean.
    EXPECT_EQ(defaults.boolean("restoreDelayMs"), std::nullopt);
    defaults.set("label", "true");
    // The text "true" is not converted either.
    EXPECT_EQ(defaults.boolean("label"), std::nullopt);

    defaults.remove("speechGate");
    EXPECT_EQ(defaults.boolean("speechGate"), std::nullopt);
    // Removing a key that was never set must not throw.
    defaults.remove("never-set");

    try {
        // JSON has no notation for infinity, so the value must be refused.
        defaults.set("level", std::numeric_limits<double>::infinity());
        ADD_FAILURE() << "stored a number that is not finite";
    } catch (const UserDefaults::Failure& failure) {
        EXPECT_EQ(failure.code(), UserDefaults::Failure::Code::notEncodable);
    }
    // The failed set leaves no trace: its key stays absent and earlier values survive.
    EXPECT_EQ(defaults.value("level"), std::nullopt);
    EXPECT_EQ(defaults.value("restoreDelayMs"), Json(380));
}

TEST_F(UserDefaultsTest, InMemory) {
    InMemoryUserDefaults defaults;
    exercise(defaults);
}

TEST_F(UserDefaultsTest, JSONFileIsReadAfreshAndWrittenWhole) {
    // The test does not create config/varn, so the first set must cope without these folders.
    const auto path = root() / "config" / "varn" / "defaults.json";
    JSONFileUserDefaults defaults(path);
    exercise(defaults);
    // Comparing parsed values keeps the check independent of spacing and key order.
    EXPECT_EQ(json::parse(testing::readFile(path)),
              Json::parse(R"({"label":"true","restoreDelayMs":380})"));

    // Another writer's change is seen at once.
    JSONFileUserDefaults other(path);
    // The sequence removed this key, so a copy cached in `defaults` would still give nullopt.
    other.set("speechGate", false);
    EXPECT_EQ(defaults.boolean("speechGate"), false);
}

TEST_F(UserDefaultsTest, UnreadableFilesReadAsEmpty) {
    const auto path = root() / "defaults.json";
    JSONFileUserDefaults defaults(path);
    // The first two do not parse; the rest are valid JSON but no object, so they hold no keys.
    for (const char* content : {"", "{", "[true]", "null", "\"speechGate\""}) {
        testing::writeFile(path, content);
        EXPECT_EQ(defaults.value("speechGate"), std::nullopt) << content;
    }
    // A folder in place of the file reads as empty, and writing over it fails.
    std::filesystem::remove(path);
    // The file had to go first, since a folder cannot be created where a regular file stands.
    std::filesystem::create_directory(path);
    EXPECT_EQ(defaults.value("speechGate"), std::nullopt);
    try {
        defaults.set("speechGate", true);
        ADD_FAILURE() << "wrote over a folder";
    } catch (const UserDefaults::Failure& failure) {
        EXPECT_EQ(failure.code(), UserDefaults::Failure::Code::writeFailed);
    }

    // A malformed file is replaced by the next write.
    const auto broken = root() / "broken.json";
    testing::writeFile(broken, "{nicht json");
    JSONFileUserDefaults repaired(broken);
    repaired.set("speechGate", false);
    EXPECT_EQ(repaired.boolean("speechGate"), false);
}

TEST_F(UserDefaultsTest, StandardStoreAndItsPath) {
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", (root() / "xdg").string());
        EXPECT_EQ(JSONFileUserDefaults::defaultPath(), root() / "xdg" / "varn" / "defaults.json");
    }
    {
        // With the variable unset the path falls back to .config under HOME, which is the
        // sandbox's.
        ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
        EXPECT_EQ(JSONFileUserDefaults::defaultPath(),
                  home() / ".config" / "varn" / "defaults.json");
    }
    auto memory = std::make_shared<InMemoryUserDefaults>();
    UserDefaults::setStandard(memory);
    EXPECT_EQ(UserDefaults::standard(), memory);
    // Null drops the store set above, and standard() then supplies another one.
    UserDefaults::setStandard(nullptr);
    EXPECT_NE(UserDefaults::standard(), memory);
    // The standard store outlives this test, so it is cleared again for those that follow.
    UserDefaults::setStandard(nullptr);
}

}  // namespace
}  // namespace varn
