#include "varn/platform/SecretStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "varn/platform/Crypto.h"
#include "varn/testing/RunawayGuard.h"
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

// A folder the store finds (VARN_KEYCHAIN_DIR=/tmp, say) keeps its mode; one it makes is private
// whatever the umask.
TEST_F(SecretStoreTest, FileBackendFailsForAnItemThatIsNoSmallRegularFile) {
    FileSecretStore store(keychainDir());
    ASSERT_EQ(store.add("svc", "acct", SecretBytes(toBytes("key"))), SecretStore::Status::success);
    const auto item = store.itemPath("svc", "acct");
    for (const testing::HostileFile kind : testing::kHostileFiles) {
        testing::makeHostileFile(item, kind);
        const testing::RunawayGuard guard(testing::describe(kind));
        const SecretStore::ReadResult result = store.read("svc", "acct");
        EXPECT_EQ(result.status, SecretStore::Status::failure) << testing::describe(kind);
        EXPECT_TRUE(result.data.bytes().empty());
    }
}

TEST_F(SecretStoreTest, FileBackendSetsTheModeOfAFolderItMakesOnly) {
    const auto shared = root() / "shared";
    std::filesystem::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    FileSecretStore found(shared);
    ASSERT_EQ(found.add("svc", "a", SecretBytes(toBytes("x"))), SecretStore::Status::success);
    struct stat st {};
    ASSERT_EQ(::stat(shared.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01777u);

    const mode_t previous = ::umask(0277);
    FileSecretStore made(root() / "made" / "keychain");
    const auto status = made.add("svc", "a", SecretBytes(toBytes("x")));
    ::umask(previous);
    ASSERT_EQ(status, SecretStore::Status::success);
    ASSERT_EQ(::stat((root() / "made" / "keychain").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(SecretStoreTest, DefaultDirectoryFallsBackToXdgThenHome) {
    {
        testing::ScopedEnv unset("VARN_KEYCHAIN_DIR", std::nullopt);
        EXPECT_EQ(FileSecretStore::defaultDirectory(), home() / ".local/share/varn/keychain");
        testing::ScopedEnv noXdg("XDG_DATA_HOME", std::nullopt);
        EXPECT_EQ(FileSecretStore::defaultDirectory(), home() / ".local/share/varn/keychain");
        testing::ScopedEnv xdg("XDG_DATA_HOME", "/x");
        EXPECT_EQ(FileSecretStore::defaultDirectory(), std::filesystem::path("/x/varn/keychain"));
        testing::ScopedEnv tildeXdg("XDG_DATA_HOME", "~/share");
        EXPECT_EQ(FileSecretStore::defaultDirectory(), home() / "share/varn/keychain");
    }
    // Read as the data root is: "~" is the home, never a folder named "~" here.
    testing::ScopedEnv tilde("VARN_KEYCHAIN_DIR", "~/schluessel");
    EXPECT_EQ(FileSecretStore::defaultDirectory(), home() / "schluessel");
}

TEST_F(SecretStoreTest, SaysWhereItsItemsLive) {
    EXPECT_EQ(FileSecretStore(root() / "k").location(),
              "Schlüsselordner " + (root() / "k").string());
    EXPECT_EQ(InMemorySecretStore().location(), "Schlüssel nur im Arbeitsspeicher");
}

}  // namespace
}  // namespace varn
