/*
 * Checks how webhook settings survive a trip through webhooks.json and how signing secrets are
 * kept beside them. The config tests save or write a file under the sandbox's data root, load it
 * back and compare whole objects, so a partly decoded result fails too. Endpoints hold just a
 * reference to a secret, and activeEndpoints joins the two by looking the reference up in a secret
 * store. The remaining tests drive the in-memory store and the keychain store, the latter against
 * two real backends and against a fake whose writes fail on demand.
 */
#include "varn/webhooks/WebhookConfig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "WebhookTestSupport.h"
#include "varn/platform/ManualEnv.h"
#include "varn/testing/KeyringTest.h"
#include "varn/testing/Sandbox.h"
#include "varn/webhooks/WebhookSecretStore.h"

namespace varn {
namespace {

// Sixteen bytes, which the tests below expect to be long enough, while a fifteen-byte secret is
// expected to be refused.
const SecretBytes kSecret = secretOf("0123456789abcdef");

// Gives an enabled, inline endpoint with two subscriptions, so a test that needs an inactive one
// changes a single property and the result can be traced to it.
WebhookEndpoint endpoint(std::string id, std::string url, std::string ref = "ref-a") {
    return WebhookEndpoint{.id = std::move(id),
                           .url = std::move(url),
                           .events = {WebhookEvent::meetingCompleted, WebhookEvent::clipCreated},
                           .payloadMode = WebhookPayloadMode::inline_,
                           .enabled = true,
                           .secretRef = std::move(ref)};
}

class WebhookConfigTest : public testing::SandboxTest {
protected:
    std::filesystem::path file() const { return dataRoot() / "webhooks.json"; }
    std::vector<std::string> folderNames() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dataRoot()))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no defined order, and the tests index into the result. Sorted,
        // webhooks.json comes before any name that extends it with a suffix.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(WebhookConfigTest, RoundTripWithModeSortedKeysAndPlainSlashes) {
    EXPECT_EQ(WebhookConfig::defaultURL(), file());
    const WebhookConfig config("Büro-Mac", {endpoint("e1", "https://hooks.example.com/a/b"),
                                            endpoint("e2", "http://localhost:9000/x")});
    config.save(file());
    EXPECT_EQ(WebhookConfig::load(file()), config);

    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries; what remains must be read and
    // write for the owner and nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string text = testing::readFile(file());
    EXPECT_NE(text.find("\"https://hooks.example.com/a/b\""), std::string::npos);
    // JSON also allows a slash to be written with a backslash before it, so the file could decode
    // correctly and still fail here.
    EXPECT_EQ(text.find("\\/"), std::string::npos);
    EXPECT_NE(text.find("\n  \"endpoints\": ["), std::string::npos);
    // Keys in byte order, at both levels.
    const auto at = [&text](const char* key) { return text.find(std::string("\"") + key + "\""); };
    EXPECT_LT(at("endpoints"), at("schema"));
    EXPECT_LT(at("schema"), at("source_device"));
    // find returns the first hit, so from here on the positions compared are those of the keys in
    // the first endpoint.
    EXPECT_LT(at("enabled"), at("events"));
    EXPECT_LT(at("events"), at("id"));
    EXPECT_LT(at("id"), at("payload_mode"));
    EXPECT_LT(at("payload_mode"), at("secret_ref"));
    EXPECT_LT(at("secret_ref"), at("url"));
    EXPECT_NE(text.find("\"payload_mode\": \"inline\""), std::string::npos);
    EXPECT_NE(text.find("\"clip.created\""), std::string::npos);
}

TEST_F(WebhookConfigTest, WhatDoesNotDecodeLoadsAsTheDefault) {
    const WebhookConfig fallback;
    EXPECT_EQ(fallback.schema, 1);
    EXPECT_EQ(fallback.sourceDevice, "varn");
    EXPECT_EQ(WebhookConfig::load(file()), fallback);  // missing

    // Base text for most of the broken variants below. Each of those differs from it by one
    // substitution, which ties a fallback result to that one change.
    const std::string good =
        R"({"schema":1,"source_device":"d","endpoints":[{"id":"e","url":"https://h/","events":["webhook.test","dictation.created"],"payload_mode":"id_only","enabled":false,"secret_ref":"r"}]})";
    std::filesystem::create_directories(dataRoot());
    testing::writeFile(file(), good);
    // Loading the untouched text first proves that it decodes; otherwise the broken variants could
    // fall back for a reason they all share.
    const WebhookConfig loaded = WebhookConfig::load(file());
    ASSERT_EQ(loaded.endpoints.size(), 1u);
    EXPECT_EQ(loaded.sourceDevice, "d");
    // The test event may be listed, but nobody subscribes to it.
    EXPECT_FALSE(loaded.endpoints[0].subscribes(WebhookEvent::test));
    EXPECT_TRUE(loaded.endpoints[0].subscribes(WebhookEvent::dictationCreated));
    EXPECT_FALSE(loaded.endpoints[0].subscribes(WebhookEvent::clipCreated));

    // The pattern must occur in the base text. If it does not, find returns npos and replace
    // throws std::out_of_range, so an outdated pattern fails loudly instead of testing the
    // unchanged text.
    auto replaced = [&good](std::string_view from, std::string_view to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // Covers wrong shape, unknown values, wrong types and missing keys. Types are strict: the
    // string "1" is no schema number and 0 is no boolean. The removed keys take one comma with
    // them, so the text stays valid JSON and just the missing key is at fault.
    const std::string broken[] = {
        "not json",
        "[]",
        replaced(R"("schema":1)", R"("schema":2)"),
        replaced(R"("schema":1)", R"("schema":"1")"),
        replaced(R"("dictation.created")", R"("dictation.deleted")"),
        replaced(R"("id_only")", R"("full")"),
        replaced(R"("enabled":false)", R"("enabled":0)"),
        replaced(R"(,"secret_ref":"r")", ""),
        replaced(R"("source_device":"d",)", ""),
        replaced(R"("events":[)", R"("events":[1,)"),
    };
    for (const auto& text : broken) {
        testing::writeFile(file(), text);
        // One bad element discards the whole file: with the number 1 in the events list, even the
        // valid source_device "d" is replaced by the default.
        EXPECT_EQ(WebhookConfig::load(file()), fallback) << text;
    }
    std::filesystem::remove(file());
    std::filesystem::create_directory(file());
    EXPECT_EQ(WebhookConfig::load(file()), fallback);
    std::filesystem::remove(file());
    // Opening a FIFO for reading normally blocks until a writer opens it, and none does here, so
    // load has to avoid a plain blocking open.
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);  // must not hang the reader
    EXPECT_EQ(WebhookConfig::load(file()), fallback);
}

TEST_F(WebhookConfigTest, SavingOverAFileItCannotReadKeepsThatFileAside) {
    std::filesystem::create_directories(dataRoot());
    // Schema 2 does not load, as the previous test shows, yet the file may hold settings worth
    // keeping.
    const std::string newer = R"({"schema":2,"endpoints":[{"id":"future"}]})";
    testing::writeFile(file(), newer);
    const WebhookConfig config("varn", {endpoint("e1", "https://h.example/")});
    const ManualEnv env(1'735'732'800.9);  // 2025-01-01T12:00:00.9Z: the fraction is dropped
    config.save(file(), env);
    EXPECT_EQ(WebhookConfig::load(file()), config);
    const auto names = folderNames();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "webhooks.json");
    EXPECT_EQ(names[1], "webhooks.json.unreadable-20250101-120000");
    // The set-aside copy holds the old bytes unchanged, including the endpoint this code could not
    // decode.
    EXPECT_EQ(testing::readFile(dataRoot() / names[1]), newer);

    // A readable file is simply replaced.
    WebhookConfig{"other", {}}.save(file());
    // Still the two names from before, so replacing a file that loads adds no second copy.
    EXPECT_EQ(folderNames().size(), 2u);
    EXPECT_EQ(WebhookConfig::load(file()).sourceDevice, "other");
}

TEST_F(WebhookConfigTest, ActiveEndpointsKeepFileOrder) {
    // The empty reference has a good secret on purpose: when its endpoint is left out, the
    // reference itself is the reason and not a missing secret.
    InMemoryWebhookSecretStore secrets(
        {{"ref-a", kSecret}, {"ref-short", secretOf("fifteen-bytes!!")}, {"", kSecret}});
    WebhookEndpoint disabled = endpoint("off", "https://a.example/");
    disabled.enabled = false;
    // Every endpoint that must drop out has one reason: switched off, plain http to a host other
    // than loopback, no secret, a secret of fifteen bytes, or an empty reference.
    const WebhookConfig config(
        "varn", {endpoint("z-last", "https://z.example/"), disabled,
                 endpoint("plain", "http://192.168.1.2/"), endpoint("loop", "http://localhost:1/"),
                 endpoint("missing", "https://m.example/", "ref-none"),
                 endpoint("short", "https://s.example/", "ref-short"),
                 endpoint("empty-ref", "https://e.example/", ""),
                 endpoint("a-first", "https://a.example/")});
    std::vector<std::string> ids;
    for (const auto& active : config.activeEndpoints(secrets))
        ids.push_back(active.id);
    // z-last stays ahead of a-first, which sorting by id would reverse. Plain http survives for
    // localhost.
    EXPECT_EQ(ids, (std::vector<std::string>{"z-last", "loop", "a-first"}));
}

TEST(WebhookSecretStores, InMemoryAndValidSecret) {
    InMemoryWebhookSecretStore store;
    EXPECT_FALSE(store.secret("r"));
    EXPECT_TRUE(store.setSecret(secretOf("short"), "r"));
    EXPECT_EQ(store.secret("r"), secretOf("short"));
    // secret returns whatever is stored, while validSecret also applies the length rule, so the
    // five bytes of "short" are readable but not usable.
    EXPECT_FALSE(store.validSecret("r"));
    EXPECT_TRUE(store.setSecret(kSecret, "r"));
    EXPECT_EQ(store.validSecret("r"), kSecret);
    EXPECT_TRUE(store.setSecret(kSecret, ""));
    // Storing under an empty reference succeeds, but validSecret refuses it even though the secret
    // itself is long enough.
    EXPECT_FALSE(store.validSecret(""));
    EXPECT_TRUE(store.removeSecret("r"));
    EXPECT_FALSE(store.removeSecret("r"));
}

// A keychain whose writes can be made to fail, as a full or locked keychain does.
class FlakyKeychain final : public SecretStore {
public:
    // Switched on in the middle of a test, after a first write has gone through. Reads ignore it,
    // so the test can still see what is stored.
    bool failWrites = false;
    ReadResult read(const Item& i) override { return inner.read(i); }
    Status add(const Item& i, const SecretBytes& d) override {
        return failWrites ? Status::failure : inner.add(i, d);
    }
    Status update(const Item& i, const SecretBytes& d) override {
        return failWrites ? Status::failure : inner.update(i, d);
    }
    Status remove(const Item& i) override { return failWrites ? Status::failure : inner.remove(i); }
    InMemorySecretStore inner;
};

// The same behaviour with the file store and with the desktop keyring (a private GNOME Keyring).
class KeychainWebhookSecretStoreTest : public testing::KeyringTest,
                                       public ::testing::WithParamInterface<bool> {
protected:
    bool withKeyring() const override { return GetParam(); }
};

TEST_P(KeychainWebhookSecretStoreTest, StoresOneItemPerReference) {
    KeychainWebhookSecretStore store("varn.webhooks.test");
    EXPECT_FALSE(store.secret("e1"));
    EXPECT_TRUE(store.setSecret(kSecret, "e1"));
    // A second write to the same reference must replace the first item, not fail as a duplicate or
    // add another.
    EXPECT_TRUE(store.setSecret(secretOf("another-secret-of-16"), "e1"));
    EXPECT_EQ(store.secret("e1"), secretOf("another-secret-of-16"));
    // Reads past the webhook store to show that, built without a keychain argument, it uses the
    // shared store, with its service name and the reference as the item's key.
    const auto raw = SecretStore::shared()->read({"varn.webhooks.test", "e1", ""});
    EXPECT_EQ(raw.status, SecretStore::Status::success);
    EXPECT_EQ(raw.data, secretOf("another-secret-of-16"));
    // The keyring pointer is set just for the desktop variant. A list of exactly one label also
    // proves that the second write left no duplicate item.
    if (keyring) {
        EXPECT_EQ(keyring->labels("varn.webhooks.test", "e1"),
                  std::vector<std::string>{"Varn Webhook"});
    }
    EXPECT_TRUE(store.removeSecret("e1"));
    EXPECT_FALSE(store.removeSecret("e1"));
    EXPECT_FALSE(store.secret("e1"));
}

std::string keychainBackendName(const ::testing::TestParamInfo<bool>& param) {
    return param.param ? "Keyring" : "Files";
}

// Bool() runs the suite with false and then true, and the name function turns these into Files and
// Keyring in the test names.
INSTANTIATE_TEST_SUITE_P(, KeychainWebhookSecretStoreTest, ::testing::Bool(), keychainBackendName);

TEST(KeychainWebhookSecretStore, AFailedReplaceKeepsTheOldSecret) {
    auto keychain = std::make_shared<FlakyKeychain>();
    KeychainWebhookSecretStore store("svc", keychain);
    EXPECT_TRUE(store.setSecret(kSecret, "e1"));
    keychain->failWrites = true;
    // The item exists by now, so this is the replace path. The store must report the failure and
    // leave the earlier secret readable.
    EXPECT_FALSE(store.setSecret(secretOf("replacement-secret"), "e1"));
    EXPECT_EQ(store.secret("e1"), kSecret);
    // The same failure for a reference that has no item yet: nothing may appear under it.
    EXPECT_FALSE(store.setSecret(kSecret, "e2"));
    EXPECT_FALSE(store.secret("e2"));
}

}  // namespace
}  // namespace varn
