// The keychain in a private GNOME Keyring: items other clients share, the choice of the
// process-wide store, a locked keyring, a racing writer, and the move of file items into the
// keyring with the process killed between every step.
#include "varn/platform/KeyringSecretStore.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "varn/platform/Log.h"
#include "varn/testing/KeyringTest.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

using Status = SecretStore::Status;
using Step = KeyringSecretStore::Step;

// Matches a part of a line, so the tests need not repeat a whole message.
bool anyLineHas(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    });
}

// Whether any file under `folder` holds `needle`.
std::vector<std::string> filesHolding(const std::filesystem::path& folder,
                                      const std::string& needle) {
    std::vector<std::string> found;
    // With an error code the walk ends at the first error instead of throwing, and returns what it
    // found so far.
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        // Skips folders and special files such as the bus's socket, which cannot be read like a
        // file.
        if (!it->is_regular_file()) continue;
        std::ifstream in(it->path(), std::ios::binary);
        // Reads the whole file at once, so a needle cannot be missed at the edge between two
        // buffers.
        const std::string content((std::istreambuf_iterator<char>(in)), {});
        if (content.find(needle) != std::string::npos) found.push_back(it->path().string());
    }
    return found;
}

// Each test gets a running private keyring and a keychain folder in the sandbox. connect() opens a
// new store on both, so a test can act as a second process by connecting again.
class KeyringSecretStoreTest : public testing::KeyringTest {
protected:
    // The items live on disk, so a new object for the same folder sees what an earlier one stored.
    std::shared_ptr<FileSecretStore> files() const {
        return std::make_shared<FileSecretStore>(keychainDir());
    }
    // The store calls onStep at named points within add and the move, which lets a test step in
    // between or kill the process there. The result is null when no keyring can be used, which is
    // why the tests assert it first.
    std::shared_ptr<KeyringSecretStore> connect(std::function<void(Step)> onStep = {}) const {
        KeyringSecretStore::Options options;
        options.address = keyring->address();
        options.legacy = files();
        options.onStep = std::move(onStep);
        return KeyringSecretStore::connect(std::move(options));
    }
};

TEST_F(KeyringSecretStoreTest, ItemsOfOtherClientsAreFoundByServiceAndAccountAlone) {
    auto store = connect();
    ASSERT_TRUE(store);
    // Stored by libsecret's command line client, with one attribute more.
    ASSERT_EQ(keyring
                  ->secretTool({"store", "--label=Von Hand", "service", "de.example.s", "account",
                                "a", "extra", "1"},
                               "typed by hand")
                  .status,
              0);
    // The label differs from the stored one and the item has an extra attribute, yet it is found:
    // service and account alone decide, for read and for the duplicate check of add.
    const auto read = store->read({"de.example.s", "a", "Varn Webhook"});
    ASSERT_EQ(read.status, Status::success);
    EXPECT_EQ(toString(read.data.bytes()), "typed by hand");
    EXPECT_EQ(store->add({"de.example.s", "a", "Varn Webhook"}, SecretBytes(toBytes("x"))),
              Status::duplicate);
    // And the other way round, with the label the item was given.
    ASSERT_EQ(store->add({"de.example.s", "b", "Varn Clip-Worker"}, SecretBytes(toBytes("ours"))),
              Status::success);
    const auto lookup = keyring->secretTool({"lookup", "service", "de.example.s", "account", "b"});
    EXPECT_EQ(lookup.output, "ours");
    EXPECT_EQ(keyring->labels("de.example.s", "b"), std::vector<std::string>{"Varn Clip-Worker"});
    // An update relabels the item and keeps it the only one.
    ASSERT_EQ(store->update({"de.example.s", "a", "Varn Webhook"}, SecretBytes(toBytes("new"))),
              Status::success);
    EXPECT_EQ(keyring->labels("de.example.s", "a"), std::vector<std::string>{"Varn Webhook"});
}

TEST_F(KeyringSecretStoreTest, SharedIsTheKeyringWhereOneAnswersElseTheFileStore) {
    const std::string files = "Schlüsselordner " + keychainDir().string();
    // Never stored. Reading it forces the choice of a store, and notFound shows that the chosen
    // one answered.
    const SecretStore::Item probe{"de.example.shared", "a", ""};
    // Before its first secret it names both and has not opened the bus.
    EXPECT_EQ(SecretStore::shared()->location(), "Schlüsselbund (Secret Service), sonst " + files);
    // The first read opens the bus and settles the choice, after which the location no longer
    // names the files as the alternative.
    EXPECT_EQ(SecretStore::shared()->read(probe).status, Status::notFound);
    EXPECT_EQ(SecretStore::shared()->location(), "Schlüsselbund (Secret Service)");
    {
        // Without the variable, the bus's socket in XDG_RUNTIME_DIR is found.
        testing::ScopedEnv noAddress("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        std::filesystem::create_directories(root() / "run");
        std::filesystem::create_symlink(keyring->folder() / "bus", root() / "run" / "bus");
        // Drops the store chosen so far, so the next call to shared() chooses again under the
        // changed environment. Without this the earlier choice would stay and the test would prove
        // nothing.
        SecretStore::setShared(nullptr);
        EXPECT_EQ(SecretStore::shared()->read(probe).status, Status::notFound);
        EXPECT_EQ(SecretStore::shared()->location(), "Schlüsselbund (Secret Service)");
        std::filesystem::remove(root() / "run" / "bus");
        // No bus at all: the files, named as such from the start.
        SecretStore::setShared(nullptr);
        // With neither the variable nor the socket there is nothing to try, so the files are named
        // before any read.
        EXPECT_EQ(SecretStore::shared()->location(), files);
    }
    // A bus without a Secret Service is no keyring either.
    keyring->stopDaemon();
    SecretStore::setShared(nullptr);
    // The bus still exists, so it takes this read to find that no service answers on it. The file
    // store then takes over and reports notFound, not failure.
    EXPECT_EQ(SecretStore::shared()->read(probe).status, Status::notFound);
    EXPECT_EQ(SecretStore::shared()->location(), files);
}

TEST_F(KeyringSecretStoreTest, ALockedKeyringIsAFailureNeverNotFound) {
    auto store = connect();
    ASSERT_TRUE(store);
    const SecretStore::Item key{"de.example.journal", "meetings-v1", "Varn Meetings Journal"};
    // Never added, so that the locked keyring can be asked for an item that really is absent.
    const SecretStore::Item missing{"de.example.journal", "missing", "Varn Meetings Journal"};
    ASSERT_EQ(store->add(key, SecretBytes(toBytes("the key"))), Status::success);
    ASSERT_TRUE(keyring->lock());
    {
        log::Capture log;
        EXPECT_EQ(store->read(key).status, Status::failure);
        // While locked, the store cannot tell a caller that an item is absent. A notFound here
        // could lead the caller to create a new key in place of one that exists.
        EXPECT_EQ(store->read(missing).status, Status::failure);
        EXPECT_EQ(store->add(missing, SecretBytes(toBytes("fresh"))), Status::failure);
        // That the item exists can be seen even while locked, so this is reported as a duplicate
        // and not as a failure.
        EXPECT_EQ(store->add(key, SecretBytes(toBytes("fresh"))), Status::duplicate);
        EXPECT_EQ(store->update(key, SecretBytes(toBytes("fresh"))), Status::failure);
        EXPECT_EQ(store->remove(key), Status::failure);
        // Said once, not once per call.
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{"Varn: Schlüsselbund gesperrt, „Varn Meetings Journal“ "
                                           "nicht zugänglich; nach dem Entsperren geht es weiter"});
    }
    // The refused add must not have left an item behind, not even one without a usable secret.
    EXPECT_EQ(keyring->count(missing.service, missing.account), 0u);
    ASSERT_TRUE(keyring->unlock());
    log::Capture log;
    // The same store object works again after the unlock, with the old secret: neither the add nor
    // the update above changed it. The first success also logs that the keyring is back.
    const auto read = store->read(key);
    ASSERT_EQ(read.status, Status::success);
    EXPECT_EQ(toString(read.data.bytes()), "the key");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Varn: Schlüsselbund antwortet wieder"});
}

TEST_F(KeyringSecretStoreTest, AKeyringThatStopsAnsweringIsAFailure) {
    auto store = connect();
    ASSERT_TRUE(store);
    const SecretStore::Item key{"de.example.journal", "gone", "Varn Meetings Journal"};
    ASSERT_EQ(store->add(key, SecretBytes(toBytes("k"))), Status::success);
    keyring->stopDaemon();
    log::Capture log;
    // A store that has already connected to the keyring does not fall back to the files when the
    // service goes away. It reports failure, for an item that was never stored as well.
    EXPECT_EQ(store->read(key).status, Status::failure);
    EXPECT_EQ(store->read({"de.example.journal", "other", ""}).status, Status::failure);
    EXPECT_TRUE(anyLineHas(log.lines(), "Schlüsselbund antwortet nicht"));
    // The daemon back (the same keyring, unlocked by its password): the next call works.
    ASSERT_EQ(keyring->start(), "");
    // Read through the same store object, which has to find the restarted service by itself.
    EXPECT_EQ(toString(store->read(key).data.bytes()), "k");
}

TEST_F(KeyringSecretStoreTest, AnAddThatRacesAnotherWriterReportsTheDuplicate) {
    const SecretStore::Item item{"de.example.race", "a", "Varn Webhook"};
    // Runs inside add, after its search found nothing and before the item is written, which is the
    // gap in which another writer can get in. The item is declared before the store because the
    // hook refers to it.
    auto store = connect([&](Step step) {
        if (step != Step::addSearched) return;
        // Another process adds the same item between the search and the add.
        EXPECT_EQ(keyring
                      ->secretTool({"store", "--label=Andere", "service", item.service, "account",
                                    item.account},
                                   "theirs")
                      .status,
                  0);
    });
    ASSERT_TRUE(store);
    EXPECT_EQ(store->add(item, SecretBytes(toBytes("ours"))), Status::duplicate);
    // One label, the other writer's, means that add left no second item beside it and did not
    // overwrite it.
    EXPECT_EQ(keyring->labels(item.service, item.account), std::vector<std::string>{"Andere"});
    EXPECT_EQ(toString(store->read(item).data.bytes()), "theirs");
}

// Kills a process with its own store at `at`, while it reads `item` (and so moves it).
void killedAt(
    const std::function<std::shared_ptr<KeyringSecretStore>(std::function<void(Step)>)>& connect,
    Step at, const SecretStore::Item& item) {
    // The child opens its own store, since a bus connection cannot be shared across a fork.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // SIGKILL cannot be caught, so no destructor or cleanup runs and what is on disk and in
        // the keyring stays as the step left it.
        auto store = connect([at](Step step) {
            if (step == at) ::raise(SIGKILL);
        });
        // The read starts the move. If the store does not connect or the step is not reached, the
        // child leaves by _exit, which skips the exit handlers inherited from the test process.
        if (store) (void)store->read(item);
        ::_exit(3);  // the step never came
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Accepts death by SIGKILL alone, so a child that ended with code 3 fails the test instead of
    // passing for a kill.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

TEST_F(KeyringSecretStoreTest, FileItemsMoveOverWithAKillBetweenEveryStep) {
    // What must be found right after the kill: whether the file still exists, and how many items
    // the keyring holds.
    struct Case {
        Step killedAt;
        bool fileAfterKill;
        std::size_t keyringAfterKill;
    };
    // The copy is written and verified before the file is removed, so after each step at least one
    // place holds the secret. After moveCopied and moveVerified both do, after moveRemoved the
    // keyring alone.
    const std::vector<Case> cases = {
        {Step::moveRead, true, 0},
        {Step::moveCopied, true, 1},
        {Step::moveVerified, true, 1},
        {Step::moveRemoved, false, 1},
    };
    const auto legacy = files();
    // Wraps the fixture's protected member so that the free function above can call it.
    const auto connectWith = [&](std::function<void(Step)> onStep) { return connect(onStep); };
    for (const auto& c : cases) {
        // An account of its own for each step keeps the cases from finding one another's items.
        const std::string account = "a" + std::to_string(static_cast<int>(c.killedAt));
        SCOPED_TRACE(account);
        const SecretStore::Item item{"de.example.move", account, "Varn Meetings Journal"};
        // The length is given because the text has a zero byte in it, after the first 14 bytes,
        // and ends with another. A store that treated secrets as C strings would return 14 bytes
        // instead of 32.
        const std::string secret("\x10 journal key \x00 of 32 bytes....", 32);
        ASSERT_EQ(legacy->add(item, SecretBytes(toBytes(secret))), Status::success);

        killedAt(connectWith, c.killedAt, item);
        EXPECT_EQ(std::filesystem::exists(legacy->itemPath(item.service, item.account)),
                  c.fileAfterKill);
        EXPECT_EQ(keyring->count(item.service, item.account), c.keyringAfterKill);

        // The next process finishes the move: the secret in the keyring once, the file gone.
        log::Capture log;
        // A new store without a hook stands for the next process. Where the copy had already been
        // made, it must recognise it and not add a second, hence the count of 1 below.
        const auto read = connect()->read(item);
        ASSERT_EQ(read.status, Status::success);
        EXPECT_EQ(toString(read.data.bytes()), secret);
        EXPECT_FALSE(std::filesystem::exists(legacy->itemPath(item.service, item.account)));
        EXPECT_EQ(keyring->count(item.service, item.account), 1u);
        // The move is logged by the process that finishes it. After a kill at moveRemoved no file
        // is left to move, so nothing is logged.
        EXPECT_EQ(anyLineHas(log.lines(), "in den Schlüsselbund übernommen"), c.fileAfterKill);
    }
}

TEST_F(KeyringSecretStoreTest, AFileThatDiffersFromTheKeyringStaysAndTheKeyringCounts) {
    const SecretStore::Item item{"de.example.move", "both", "Varn Webhook"};
    ASSERT_EQ(files()->add(item, SecretBytes(toBytes("old file"))), Status::success);
    ASSERT_EQ(
        keyring
            ->secretTool({"store", "--label=x", "service", item.service, "account", item.account},
                         "in keyring")
            .status,
        0);
    log::Capture log;
    auto store = connect();
    // The keyring's value wins over the file's.
    EXPECT_EQ(toString(store->read(item).data.bytes()), "in keyring");
    // The file is kept because its secret differs from the one in the keyring, and deleting it
    // would lose the only copy of that value.
    EXPECT_TRUE(std::filesystem::exists(files()->itemPath(item.service, item.account)));
    EXPECT_TRUE(anyLineHas(log.lines(), "anders im Schlüsselbund"));
    // Removing the item removes both, so the file cannot come back.
    EXPECT_EQ(store->remove(item), Status::success);
    EXPECT_FALSE(std::filesystem::exists(files()->itemPath(item.service, item.account)));
    // Read through a new store, which would move a leftover file back into the keyring and find
    // it.
    EXPECT_EQ(connect()->read(item).status, Status::notFound);
}

TEST_F(KeyringSecretStoreTest, NoSecretIsLeftInAFileOfTheHomeOrDataRoot) {
    // Two distinct texts, one for each way into the keyring: by the move from a file and by a
    // direct add.
    const std::string moved = "moved-secret-4f1c9a7e2b";
    const std::string added = "added-secret-8d2e6b0c5a";
    const SecretStore::Item old{"de.example.grep", "old", "Varn Clip-Worker"};
    ASSERT_EQ(files()->add(old, SecretBytes(toBytes(moved))), Status::success);
    auto store = connect();
    // This read makes the move happen, so it has to come before the search; until then the file
    // still holds the secret.
    EXPECT_EQ(toString(store->read(old).data.bytes()), moved);
    ASSERT_EQ(store->add({"de.example.grep", "new", "Varn Webhook"}, SecretBytes(toBytes(added))),
              Status::success);
    // The sandbox (home, data root, keychain folder) and the keyring's own files.
    for (const auto& folder : {root(), keyring->folder()}) {
        // Comparing with an empty list, not just testing for one, prints the paths of the files
        // concerned when the check fails.
        EXPECT_EQ(filesHolding(folder, moved), std::vector<std::string>{}) << folder;
        EXPECT_EQ(filesHolding(folder, added), std::vector<std::string>{}) << folder;
    }
}

}  // namespace
}  // namespace varn
