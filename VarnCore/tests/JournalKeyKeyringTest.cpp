// The journal key's behaviour against both keychains (the desktop keyring, here a private GNOME
// Keyring, and the file store), and a locked keyring: no key, no new key, a clear log line, and
// the key again once the keyring is unlocked.
#include <gtest/gtest.h>

#include "varn/core/JournalCipher.h"
#include "varn/core/JournalKeyStore.h"
#include "varn/platform/KeyringSecretStore.h"
#include "varn/platform/Log.h"
#include "varn/testing/FailureOf.h"
#include "varn/testing/KeyringTest.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

enum class KeyBackend { keyring, files };

class JournalKeyBackends : public testing::KeyringTest,
                           public ::testing::WithParamInterface<KeyBackend> {
protected:
    bool withKeyring() const override { return GetParam() == KeyBackend::keyring; }
    // A key source over the process-wide keychain with a cache of its own.
    KeychainJournalKey keys() const {
        return KeychainJournalKey(KeychainJournalKey::defaultService,
                                  KeychainJournalKey::meetingsAccount, nullptr, cache);
    }

    std::shared_ptr<JournalKeyCache> cache = std::make_shared<JournalKeyCache>();
};

TEST_P(JournalKeyBackends, MadeOnceServedFromTheCacheRemovedOnce) {
    const auto first = keys().key();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), KeychainJournalKey::kKeyBytes);
    EXPECT_EQ(keys().key(), first);
    // Another process (another cache) reads the same item.
    EXPECT_EQ(
        KeychainJournalKey(KeychainJournalKey::defaultService, KeychainJournalKey::meetingsAccount,
                           nullptr, std::make_shared<JournalKeyCache>())
            .key(),
        first);
    if (keyring) {
        EXPECT_EQ(keyring->labels(KeychainJournalKey::defaultService,
                                  KeychainJournalKey::meetingsAccount),
                  std::vector<std::string>{"Varn Meetings Journal"});
    }
    EXPECT_TRUE(keys().remove());
    EXPECT_FALSE(keys().remove());
    const auto second = keys().key();
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
}

std::string keyBackendName(const ::testing::TestParamInfo<KeyBackend>& param) {
    return param.param == KeyBackend::keyring ? "Keyring" : "Files";
}

INSTANTIATE_TEST_SUITE_P(, JournalKeyBackends,
                         ::testing::Values(KeyBackend::keyring, KeyBackend::files), keyBackendName);

class JournalKeyLockedKeyring : public testing::KeyringTest {
protected:
    std::shared_ptr<KeychainJournalKey> keys(const std::string& account) const {
        // A fresh cache: a process started while the keyring is locked.
        return std::make_shared<KeychainJournalKey>(KeychainJournalKey::defaultService, account,
                                                    nullptr, std::make_shared<JournalKeyCache>());
    }
};

TEST_F(JournalKeyLockedKeyring, SealAndOpenReportNoKeyAndNoKeyIsMade) {
    const auto original = keys("meetings-v1")->key();
    ASSERT_TRUE(original);
    const Bytes sealed = JournalCipher(keys("meetings-v1")).seal(std::string_view("notes"), "m1");
    ASSERT_TRUE(keyring->lock());
    {
        log::Capture log;
        const JournalCipher locked(keys("meetings-v1"));
        EXPECT_EQ(testing::codeOf<JournalCipher::Failure>([&] { locked.open(sealed, "m1"); }),
                  JournalCipher::Failure::Code::keyUnavailable);
        EXPECT_EQ(testing::codeOf<JournalCipher::Failure>(
                      [&] { locked.seal(std::string_view("more"), "m2"); }),
                  JournalCipher::Failure::Code::keyUnavailable);
        // An account with no key yet gets none either while the keyring is locked.
        EXPECT_FALSE(keys("fresh-account")->key());
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{"Varn: Schlüsselbund gesperrt, „Varn Meetings Journal“ "
                                           "nicht zugänglich; nach dem Entsperren geht es weiter"});
    }
    EXPECT_EQ(keyring->count(KeychainJournalKey::defaultService, "meetings-v1"), 1u);
    EXPECT_EQ(keyring->count(KeychainJournalKey::defaultService, "fresh-account"), 0u);

    ASSERT_TRUE(keyring->unlock());
    const auto again = keys("meetings-v1");
    EXPECT_EQ(again->key(), original);
    EXPECT_EQ(toString(JournalCipher(again).open(sealed, "m1")), "notes");
}

}  // namespace
}  // namespace varn
