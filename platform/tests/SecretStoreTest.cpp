#include "varn/platform/SecretStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "varn/platform/Crypto.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

class SecretStoreTest : public testing::SandboxTest {};

void exerciseStore(SecretStore& store) {
    using S = SecretStore::Status;
    EXPECT_EQ(store.read("svc", "acct").status, S::notFound);
    EXPECT_EQ(store.add("svc", "acct", SecretBytes(toBytes("one"))), S::success);
    EXPECT_EQ(store.add("svc", "acct", SecretBytes(toBytes("two"))), S::duplicate);
    SecretStore::ReadResult item = store.read("svc", "acct");
    ASSERT_EQ(item.status, S::success);
    EXPECT_EQ(toString(item.data.bytes()), "one");
    EXPECT_EQ(store.update("svc", "acct", SecretBytes(toBytes("three"))), S::success);
    EXPECT_EQ(store.update("svc", "none", SecretBytes(toBytes("x"))), S::notFound);
    item = store.read("svc", "acct");
    ASSERT_EQ(item.status, S::success);
    EXPECT_EQ(toString(item.data.bytes()), "three");
    // Service and account are separate: ("svc","acct") is not ("svcacct","") or ("sv","cacct").
    EXPECT_EQ(store.read("svcacct", "").status, S::notFound);
    EXPECT_EQ(store.read("sv", "cacct").status, S::notFound);
    EXPECT_EQ(store.remove("svc", "acct"), S::success);
    EXPECT_EQ(store.remove("svc", "acct"), S::notFound);
}

TEST_F(SecretStoreTest, InMemoryBackend) {
    InMemorySecretStore store;
    exerciseStore(store);
}

TEST_F(SecretStoreTest, FileBackendLayoutAndModes) {
    EXPECT_EQ(FileSecretStore::defaultDirectory(), keychainDir());
    FileSecretStore store(keychainDir());
    exerciseStore(store);
    // The item's bytes exactly, an embedded NUL included.
    const std::string_view raw("raw\0bytes", 9);
    ASSERT_EQ(store.add("de.example", "k", SecretBytes(toBytes(raw))),
              SecretStore::Status::success);
    std::string name = "de.example";
    name.push_back('\0');
    name += "k";
    const auto item = keychainDir() / hexLower(crypto::sha256(name));
    EXPECT_EQ(store.itemPath("de.example", "k"), item);
    EXPECT_EQ(testing::readFile(item), raw);
    EXPECT_EQ(toString(store.read("de.example", "k").data.bytes()), raw);
    struct stat st {};
    ASSERT_EQ(::stat(keychainDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(item.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SecretStoreTest, DefaultDirectoryFallsBackToXdgThenHome) {
    {
        testing::ScopedEnv unset("VARN_KEYCHAIN_DIR", std::nullopt);
        EXPECT_EQ(FileSecretStore::defaultDirectory(), home() / ".local/share/varn/keychain");
        testing::ScopedEnv noXdg("XDG_DATA_HOME", std::nullopt);
        EXPECT_EQ(FileSecretStore::defaultDirectory(), home() / ".local/share/varn/keychain");
        testing::ScopedEnv xdg("XDG_DATA_HOME", "/x");
        EXPECT_EQ(FileSecretStore::defaultDirectory(), std::filesystem::path("/x/varn/keychain"));
    }
}

}  // namespace
}  // namespace varn
