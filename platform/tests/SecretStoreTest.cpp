/*
 * Checks the file-backed secret store inside a sandbox: where an item's file lies, which bytes and
 * modes it gets, what a read makes of a wrong kind of file, and how the environment picks the
 * default directory. The tests go through the store to add an item, then look at the disk
 * themselves, so an error that write and read share would still show.
 */
#include "varn/platform/SecretStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>

#include "varn/platform/Crypto.h"
#include "varn/platform/Files.h"
#include "varn/testing/RunawayGuard.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

class SecretStoreTest : public testing::SandboxTest {};

TEST_F(SecretStoreTest, FileBackendLayoutAndModes) {
    EXPECT_EQ(FileSecretStore::defaultDirectory(), keychainDir());
    FileSecretStore store(keychainDir());
    // The item's bytes exactly, an embedded NUL included.
    const std::string_view raw("raw\0bytes", 9);
    ASSERT_EQ(store.add({"de.example", "k", ""}, SecretBytes(toBytes(raw))),
              SecretStore::Status::success);
    // The file is named after the SHA-256 of service, NUL and account. The NUL keeps pairs such as
    // "ab" with "c" and "a" with "bc" apart. It is pushed as a character because appending the
    // literal "\0" would add nothing.
    std::string name = "de.example";
    name.push_back('\0');
    name += "k";
    const auto item = keychainDir() / hexLower(crypto::sha256(name));
    EXPECT_EQ(store.itemPath("de.example", "k"), item);
    EXPECT_EQ(testing::readFile(item), raw);
    EXPECT_EQ(toString(store.read({"de.example", "k", ""}).data.bytes()), raw);
    struct stat st {};
    ASSERT_EQ(::stat(keychainDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(item.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Folder and item are kept out of backups, as the data they open is.
    for (const auto& path : {keychainDir(), item}) {
        char value[16] = {};
        const ssize_t size = ::getxattr(path.c_str(), files::kBackupAttribute, value, sizeof value);
        // A file system without extended attributes has nothing to check. Any other error leaves
        // size at -1, which the clamp below turns into an empty string, so a missing attribute
        // fails the comparison.
        if (size < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP)) continue;
        EXPECT_EQ(std::string(value, static_cast<std::size_t>(std::max<ssize_t>(size, 0))), "false")
            << path;
    }
}

// A folder the store finds (VARN_KEYCHAIN_DIR=/tmp, say) keeps its mode; one it makes is private
// whatever the umask.
TEST_F(SecretStoreTest, FileBackendFailsForAnItemThatIsNoSmallRegularFile) {
    FileSecretStore store(keychainDir());
    // A good item must exist first, so that the failures below come from what replaces it.
    ASSERT_EQ(store.add({"svc", "acct", ""}, SecretBytes(toBytes("key"))),
              SecretStore::Status::success);
    const auto item = store.itemPath("svc", "acct");
    for (const testing::HostileFile kind : testing::kHostileFiles) {
        testing::makeHostileFile(item, kind);
        const testing::RunawayGuard guard(testing::describe(kind));
        const SecretStore::ReadResult result = store.read({"svc", "acct", ""});
        EXPECT_EQ(result.status, SecretStore::Status::failure) << testing::describe(kind);
        EXPECT_TRUE(result.data.bytes().empty());
    }
}

TEST_F(SecretStoreTest, FileBackendSetsTheModeOfAFolderItMakesOnly) {
    const auto shared = root() / "shared";
    std::filesystem::create_directories(shared);
    // Set by chmod because the umask would trim the mode given at creation. The sticky bit is why
    // the checks here mask with 07777.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    FileSecretStore found(shared);
    ASSERT_EQ(found.add({"svc", "a", ""}, SecretBytes(toBytes("x"))), SecretStore::Status::success);
    struct stat st {};
    ASSERT_EQ(::stat(shared.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01777u);

    // Under this umask a plain mkdir with 0700 yields 0500, where an ordinary user cannot create
    // the item. Success and a mode of 0700 thus need the store to set the mode itself.
    const mode_t previous = ::umask(0277);
    FileSecretStore made(root() / "made" / "keychain");
    // The status is only kept here and asserted after the umask is restored: the umask belongs to
    // the whole process, and a failing ASSERT returns at once.
    const auto status = made.add({"svc", "a", ""}, SecretBytes(toBytes("x")));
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
    // This variable names the folder itself, so nothing is appended, whereas XDG_DATA_HOME gets
    // varn/keychain added.
    EXPECT_EQ(FileSecretStore::defaultDirectory(), home() / "schluessel");
}

TEST_F(SecretStoreTest, SaysWhereItsItemsLive) {
    EXPECT_EQ(FileSecretStore(root() / "k").location(),
              "Schlüsselordner " + (root() / "k").string());
    EXPECT_EQ(InMemorySecretStore().location(), "Schlüssel nur im Arbeitsspeicher");
}

}  // namespace
}  // namespace varn
