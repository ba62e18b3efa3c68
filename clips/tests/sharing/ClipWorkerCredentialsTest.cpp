/*
 * Checks that clip worker credentials survive being saved, replaced, loaded and cleared, first in
 * memory and then in a secret store. The keychain variant writes address and token as one JSON
 * item under a service and an account. Loading puts that item through the rules for typed input,
 * so an unusable item reads as no credentials. The secret store behind it is the desktop keyring,
 * a directory of files or plain memory, depending on the test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "varn/platform/SecretStore.h"
#include "varn/sharing/InMemoryClipWorkerCredentials.h"
#include "varn/sharing/KeychainClipWorkerCredentials.h"
#include "varn/testing/PrivateBus.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

using testing::SandboxTest;

// Dereferences without a check, so callers must pass an address and token that make() accepts. The
// slash in the default token lets the stored JSON show how slashes are escaped.
ClipWorkerConfig config(std::string_view base, std::string_view token = "t/ok") {
    return *ClipWorkerConfig::make(base, token);
}

// The length comes from the view, so no terminating null ends up in the stored item.
SecretBytes bytes(std::string_view text) {
    return SecretBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::string asText(const SecretBytes& data) {
    return std::string(reinterpret_cast<const char*>(data.data()), data.size());
}

TEST(InMemoryClipWorkerCredentialsTest, LoadSaveClear) {
    InMemoryClipWorkerCredentials store(config("a.example"));
    EXPECT_EQ(store.load(), config("a.example"));
    EXPECT_TRUE(store.save(config("b.example")));
    EXPECT_EQ(store.load(), config("b.example"));
    store.clear();
    EXPECT_EQ(store.load(), std::nullopt);
    // A store built without a config starts out empty.
    EXPECT_EQ(InMemoryClipWorkerCredentials().load(), std::nullopt);
}

class KeychainClipWorkerCredentialsTest : public SandboxTest {};

// In the desktop keyring (a private GNOME Keyring): one item, labelled, saved and updated.
TEST_F(KeychainClipWorkerCredentialsTest, OneLabelledItemInTheKeyring) {
    testing::Keyring keyring;
    // start() returns an empty string on success; comparing with "" prints whatever else it
    // returned and ends the test before the store is used.
    ASSERT_EQ(keyring.start(), "");
    const std::string service(KeychainClipWorkerCredentials::defaultService);
    // No secret store is passed, so the default one is used; the lookups below show that it
    // reaches this keyring.
    KeychainClipWorkerCredentials store(service, "ich");
    EXPECT_EQ(store.load(), std::nullopt);
    ASSERT_TRUE(store.save(config("clips.example.org:8443")));
    ASSERT_TRUE(store.save(config("b.example", "neu")));
    EXPECT_EQ(store.load(), config("b.example", "neu"));
    // A single label after two saves shows that the second save updated the item instead of adding
    // another.
    EXPECT_EQ(keyring.labels(service, "ich"), std::vector<std::string>{"Varn Clip-Worker"});
    EXPECT_EQ(keyring.secretTool({"lookup", "service", service, "account", "ich"}).output,
              R"({"base":"https:\/\/b.example","token":"neu"})");
    store.clear();
    EXPECT_EQ(store.load(), std::nullopt);
    EXPECT_EQ(keyring.count(service, "ich"), 0u);
}

TEST_F(KeychainClipWorkerCredentialsTest, SavesOneItemWithEscapedSlashesAndReadsItBack) {
    // Shared with the credentials store, so that the test can read the raw item it wrote.
    const auto keychain = std::make_shared<FileSecretStore>(FileSecretStore::defaultDirectory());
    KeychainClipWorkerCredentials store(std::string(KeychainClipWorkerCredentials::defaultService),
                                        "ich", keychain);
    EXPECT_EQ(store.load(), std::nullopt);

    ASSERT_TRUE(store.save(config("clips.example.org:8443")));
    // The service is spelled out here, so a changed defaultService would make this read fail and
    // existing items would no longer be found.
    auto item = keychain->read({"de.ostrevalk.varn.clip-worker", "ich", ""});
    ASSERT_EQ(item.status, SecretStore::Status::success);
    EXPECT_EQ(asText(item.data), R"({"base":"https:\/\/clips.example.org:8443","token":"t\/ok"})");
    EXPECT_EQ(store.load(), config("clips.example.org:8443"));

    // Saving again replaces the one item.
    ASSERT_TRUE(store.save(config("b.example", "neu")));
    EXPECT_EQ(store.load(), config("b.example", "neu"));
    // Counts whatever lies in the directory, so a leftover from the first save would show up as
    // well.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(keychain->directory())) {
        static_cast<void>(entry);
        ++files;
    }
    EXPECT_EQ(files, 1U);

    store.clear();
    EXPECT_EQ(store.load(), std::nullopt);
    store.clear();  // no item: nothing happens
    EXPECT_EQ(store.load(), std::nullopt);
}

TEST_F(KeychainClipWorkerCredentialsTest, ItemsThatNoLongerPassLoadAsNothing) {
    const auto keychain = std::make_shared<InMemorySecretStore>();
    KeychainClipWorkerCredentials store("dienst", "konto", keychain);
    // The first four are not JSON or have the wrong shape. The last two have the right shape but
    // fail the address and token rules: http, and a token of spaces only.
    const char* items[] = {
        "kein json",
        "[]",
        R"({"base":"https://a.example"})",
        R"({"base":5,"token":"t"})",
        R"({"base":"http://a.example","token":"t"})",
        R"({"base":"https://a.example","token":"  "})",
    };
    for (const char* item : items) {
        SCOPED_TRACE(item);
        // Clears the item of the previous round; in the first round there is none, so the result
        // is ignored.
        static_cast<void>(keychain->remove({"dienst", "konto", ""}));
        ASSERT_EQ(keychain->add({"dienst", "konto", ""}, bytes(item)),
                  SecretStore::Status::success);
        EXPECT_EQ(store.load(), std::nullopt);
    }
    // An item written by hand passes through the same checks as typed input.
    static_cast<void>(keychain->remove({"dienst", "konto", ""}));
    ASSERT_EQ(
        keychain->add({"dienst", "konto", ""}, bytes(R"({"base":"A.example:443","token":" t "})")),
        SecretStore::Status::success);
    // The default port, the capital letter and the spaces around the token are gone, whereas
    // ClipWorkerConfig::fromJson would have kept them.
    EXPECT_EQ(store.load(), config("a.example", "t"));
}

// Both stores share service and secret store and differ only in the account, so clearing one must
// leave the other's item alone.
TEST_F(KeychainClipWorkerCredentialsTest, AccountsAreSeparateItems) {
    const auto keychain = std::make_shared<InMemorySecretStore>();
    KeychainClipWorkerCredentials first("dienst", "eins", keychain);
    KeychainClipWorkerCredentials second("dienst", "zwei", keychain);
    ASSERT_TRUE(first.save(config("a.example")));
    EXPECT_EQ(second.load(), std::nullopt);
    ASSERT_TRUE(second.save(config("b.example")));
    first.clear();
    EXPECT_EQ(first.load(), std::nullopt);
    EXPECT_EQ(second.load(), config("b.example"));
}

}  // namespace
}  // namespace varn
