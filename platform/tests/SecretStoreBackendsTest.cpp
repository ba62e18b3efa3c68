// The keychain's behaviour as one table, run against every backend: the desktop keyring (a
// private GNOME Keyring), the file store and the in-memory store.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "varn/platform/KeyringSecretStore.h"
#include "varn/platform/SecretStore.h"
#include "varn/testing/KeyringTest.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

enum class Backend { keyring, files, memory };

// Becomes the last part of each test's name, where GoogleTest accepts only letters, digits and
// underscores.
std::string backendName(const ::testing::TestParamInfo<Backend>& info) {
    switch (info.param) {
        case Backend::keyring:
            return "Keyring";
        case Backend::files:
            return "Files";
        case Backend::memory:
            return "Memory";
    }
    return "?";
}

// Builds the backend named by the test parameter and hands it to the test as a plain SecretStore,
// so the table cannot depend on which one it is.
class SecretStoreBackends : public testing::KeyringTest,
                            public ::testing::WithParamInterface<Backend> {
protected:
    // Asks the base fixture for a keyring only for the backend that connects to one.
    bool withKeyring() const override { return GetParam() == Backend::keyring; }
    void SetUp() override {
        // Has to run first: the keyring case below takes its address from the base fixture.
        KeyringTest::SetUp();
        switch (GetParam()) {
            case Backend::keyring: {
                KeyringSecretStore::Options options;
                options.address = keyring->address();
                // The legacy store points at the same folder as the file backend. The test later
                // checks that this folder was never created.
                options.legacy = std::make_shared<FileSecretStore>(keychainDir());
                store = KeyringSecretStore::connect(std::move(options));
                break;
            }
            case Backend::files:
                store = std::make_shared<FileSecretStore>(keychainDir());
                break;
            case Backend::memory:
                store = std::make_shared<InMemorySecretStore>();
                break;
        }
        // Stops the test here if connecting gave no store, before a step dereferences it.
        ASSERT_TRUE(store);
    }
    void TearDown() override {
        // The store is let go before the base fixture is torn down, so that the fixture's own
        // reference to it does not outlast the keyring.
        store.reset();
        KeyringTest::TearDown();
    }

    std::shared_ptr<SecretStore> store;
};

// Runs one list of operations against one store. The steps build on each other: what a step
// expects depends on what the earlier ones added, changed or removed, so they cannot be reordered
// or run singly.
TEST_P(SecretStoreBackends, TheKeychainsBehaviour) {
    using S = SecretStore::Status;
    enum class Op { read, add, update, remove };
    struct Step {
        Op op;
        SecretStore::Item item;
        std::string data;  // what is written, or what a successful read gives
        S expected;
    };
    const SecretStore::Item key{"de.example.journal", "meetings-v1", "Varn Meetings Journal"};
    const SecretStore::Item other{"de.example.journal", "other", "Varn Meetings Journal"};
    // The explicit length of 18 carries the data past the NUL in second place; without it the
    // string would end after one byte. The byte 0xff also makes it invalid UTF-8, so a store may
    // not treat secrets as text.
    const std::string binary("\x01\x00\xff key with a NUL", 18);
    const std::vector<Step> steps = {
        {Op::read, key, "", S::notFound},
        {Op::update, key, "x", S::notFound},
        {Op::remove, key, "", S::notFound},
        {Op::add, key, binary, S::success},
        {Op::read, key, binary, S::success},
        // A second add reports the item that is there and leaves it as it is.
        {Op::add, key, "another", S::duplicate},
        {Op::read, key, binary, S::success},
        // Service and account are separate attributes: neither run into the other.
        {Op::read, {"de.example.journalmeetings-v1", "", ""}, "", S::notFound},
        {Op::read, {"de.example.journa", "lmeetings-v1", ""}, "", S::notFound},
        {Op::read, other, "", S::notFound},
        {Op::update, key, "{\"base\":\"https:\\/\\/x\",\"token\":\"t\"}", S::success},
        {Op::read, key, "{\"base\":\"https:\\/\\/x\",\"token\":\"t\"}", S::success},
        {Op::add, other, "second", S::success},
        {Op::remove, key, "", S::success},
        {Op::remove, key, "", S::notFound},
        {Op::read, key, "", S::notFound},
        {Op::read, other, "second", S::success},
        {Op::add, key, "again", S::success},
        {Op::read, key, "again", S::success},
    };
    int index = 0;
    for (const auto& step : steps) {
        // Steps are counted from 0 in the table's order, so a failure names its row.
        SCOPED_TRACE("step " + std::to_string(index++));
        const SecretBytes data(toBytes(step.data));
        switch (step.op) {
            case Op::read: {
                const auto read = store->read(step.item);
                EXPECT_EQ(read.status, step.expected);
                // Checked after failed reads too: their rows have empty data, so a read that finds
                // nothing must also return nothing.
                EXPECT_EQ(toString(read.data.bytes()), step.data);
                break;
            }
            case Op::add:
                EXPECT_EQ(store->add(step.item, data), step.expected);
                break;
            case Op::update:
                EXPECT_EQ(store->update(step.item, data), step.expected);
                break;
            case Op::remove:
                EXPECT_EQ(store->remove(step.item), step.expected);
                break;
        }
    }
    // Looks into the keyring directly, past the store. The first item was added, removed and added
    // again, and must be there once, not twice.
    if (keyring) {
        // One item each, with the label it was given, and nothing in the file store.
        EXPECT_EQ(keyring->labels(key.service, key.account),
                  std::vector<std::string>{"Varn Meetings Journal"});
        EXPECT_EQ(keyring->count(other.service, other.account), 1u);
        // The keyring store was given a file store in this folder, yet nothing may have been
        // written there.
        EXPECT_FALSE(std::filesystem::exists(keychainDir()));
    }
}

// The empty prefix leaves names such as SecretStoreBackends.TheKeychainsBehaviour/Files.
INSTANTIATE_TEST_SUITE_P(, SecretStoreBackends,
                         ::testing::Values(Backend::keyring, Backend::files, Backend::memory),
                         backendName);

}  // namespace
}  // namespace varn
