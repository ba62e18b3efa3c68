/*
 * Checks how journal records are sealed and opened, and where the key for that comes from. The
 * cipher tests seal a short text, then change the blob, the id or the key and compare the failure
 * code that comes back. The keychain tests put a counting secret store and a cache of their own
 * under the key source, so a stalled read count shows that a key came from the cache. The last
 * test uses the file store in the sandbox instead, with several threads asking for the first key
 * at once.
 */
#include "varn/core/JournalCipher.h"

#include <gtest/gtest.h>

#include <thread>

#include "varn/platform/Crypto.h"
#include "varn/testing/FailureOf.h"
#include "varn/testing/Sandbox.h"
#include "varn/testing/TestKeys.h"

namespace varn {
namespace {

using CipherCode = JournalCipher::Failure::Code;

// The optional can be compared directly with a code: an empty one equals no code, so a call that
// does not fail as expected fails the test.
template <class Body>
std::optional<CipherCode> failureOf(Body&& body) {
    return testing::codeOf<JournalCipher::Failure>(std::forward<Body>(body));
}

// Counts key requests, so a test can see that no key was asked for.
class CountingKey final : public JournalKeyStore {
public:
    std::optional<SecretBytes> key() const override {
        ++requests;
        return inner.key();
    }
    // One random key per object, so what a test seals can be opened again through the same source.
    InMemoryJournalKey inner{crypto::randomKey()};
    // Mutable because key() is const and still has to count.
    mutable int requests = 0;
};

TEST(JournalCipher, SealedLayoutAndTamperCases) {
    auto keys = std::make_shared<CountingKey>();
    JournalCipher cipher(keys);
    const Bytes blob = cipher.seal(std::string_view("x"), "m1");
    // 32 bytes come on top of the plaintext: 32 + 1 for "x". The empty text below gives exactly
    // 32.
    ASSERT_EQ(blob.size(), 33u);
    EXPECT_TRUE(std::equal(JournalCipher::magic.begin(), JournalCipher::magic.end(), blob.begin()));
    EXPECT_TRUE(JournalCipher::isSealed(blob));
    EXPECT_EQ(toString(cipher.open(blob, "m1")), "x");

    // The id is bound into the seal, so a blob cannot be opened under the id of another record.
    EXPECT_EQ(failureOf([&] { cipher.open(blob, "m2"); }), CipherCode::tampered);
    // Starts behind the magic, where a changed byte reads as "not sealed" instead. Each of the
    // bytes 4 to 32 gets its top bit flipped in a fresh copy.
    for (std::size_t i = 4; i < blob.size(); ++i) {
        Bytes flipped = blob;
        flipped[i] ^= 0x80;
        EXPECT_EQ(failureOf([&] { cipher.open(flipped, "m1"); }), CipherCode::tampered) << i;
    }
    Bytes badMagic = blob;
    badMagic[1] = 'X';
    EXPECT_EQ(failureOf([&] { cipher.open(badMagic, "m1"); }), CipherCode::notSealed);
    // The magic is intact, but 32 bytes are one short of the smallest blob that counts as sealed.
    Bytes cut(blob.begin(), blob.begin() + 32);
    EXPECT_EQ(failureOf([&] { cipher.open(cut, "m1"); }), CipherCode::notSealed);

    // The calls above have asked for keys too, so only the difference counts.
    const int before = keys->requests;
    EXPECT_EQ(failureOf([&] { cipher.open(std::string_view("{\"id\":\"m1\"}"), "m1"); }),
              CipherCode::notSealed);
    EXPECT_EQ(keys->requests, before);  // no key asked for unsealed data
}

TEST(JournalCipher, EmptyPlaintextAndFreshNonces) {
    JournalCipher cipher(testing::freshKey());
    const Bytes empty = cipher.seal(std::string_view(), "id");
    EXPECT_EQ(empty.size(), 32u);
    // Sealing an empty text works, but its 32 bytes are below the 33 that isSealed() wants, so the
    // result cannot be opened again.
    EXPECT_FALSE(JournalCipher::isSealed(empty));
    EXPECT_EQ(failureOf([&] { cipher.open(empty, "id"); }), CipherCode::notSealed);
    EXPECT_NE(cipher.seal(std::string_view("same"), "id"),
              cipher.seal(std::string_view("same"), "id"));
}

TEST(JournalCipher, RevokedKeyIsUnavailable) {
    auto keys = testing::freshKey();
    JournalCipher cipher(keys);
    // Sealed before the key is revoked, since sealing fails afterwards.
    const Bytes blob = cipher.seal(std::string_view("data"), "m");
    keys->revoke();
    EXPECT_FALSE(keys->key());
    EXPECT_EQ(failureOf([&] { cipher.seal(std::string_view("x"), "m"); }),
              CipherCode::keyUnavailable);
    EXPECT_EQ(failureOf([&] { cipher.open(blob, "m"); }), CipherCode::keyUnavailable);
    // The form is checked before the key is fetched: plain data is still reported as not sealed,
    // even with no key to be had.
    EXPECT_EQ(failureOf([&] { cipher.open(std::string_view("plain"), "m"); }),
              CipherCode::notSealed);
}

// Each test has a cache of its own: the process-wide one may hold keys of another sandbox.
class KeychainJournalKeyTest : public testing::SandboxTest {
protected:
    std::shared_ptr<JournalKeyCache> cache = std::make_shared<JournalKeyCache>();
};

// A keychain that counts reads and can refuse everything.
class ScriptedKeychain final : public SecretStore {
public:
    ReadResult read(const Item& i) override {
        // Counted before the refusal, so refused tries show up too.
        ++reads;
        return refuse ? ReadResult{} : inner.read(i);
    }
    Status add(const Item& i, const SecretBytes& d) override {
        ++adds;
        return refuse ? Status::failure : inner.add(i, d);
    }
    // Changing and removing go straight to the inner store, uncounted and whatever `refuse` says.
    Status update(const Item& i, const SecretBytes& d) override { return inner.update(i, d); }
    Status remove(const Item& i) override { return inner.remove(i); }
    // Open to the tests, which plant and inspect items here without moving the counters.
    InMemorySecretStore inner;
    bool refuse = false;
    int reads = 0, adds = 0;
};

TEST_F(KeychainJournalKeyTest, CreatesOnceThenServesFromTheCache) {
    auto keychain = std::make_shared<ScriptedKeychain>();
    KeychainJournalKey keys(KeychainJournalKey::defaultService, "cache-test", keychain, cache);
    const auto first = keys.key();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 32u);
    // Making the first key may read the keychain, so the count is taken afterwards.
    const int reads = keychain->reads;
    EXPECT_EQ(keys.key(), first);
    EXPECT_EQ(keychain->reads, reads);  // no keychain access the second time
    // Removing has to drop the cached key as well, or the next key() would return the old one. The
    // second call finds nothing left to remove.
    EXPECT_TRUE(keys.remove());
    EXPECT_FALSE(keys.remove());
    const auto second = keys.key();
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
}

TEST_F(KeychainJournalKeyTest, KeySourcesOfOneCacheShareTheirKeys) {
    auto keychain = std::make_shared<ScriptedKeychain>();
    const KeychainJournalKey first("svc", "shared", keychain, cache);
    const auto key = first.key();
    ASSERT_TRUE(key);
    const int reads = keychain->reads;
    // A new object with the same service, account and cache finds the key without a read.
    EXPECT_EQ(KeychainJournalKey("svc", "shared", keychain, cache).key(), key);
    EXPECT_EQ(keychain->reads, reads);
    // Another cache asks the keychain, which holds the same item.
    EXPECT_EQ(
        KeychainJournalKey("svc", "shared", keychain, std::make_shared<JournalKeyCache>()).key(),
        key);
    EXPECT_EQ(keychain->reads, reads + 1);
}

TEST_F(KeychainJournalKeyTest, NothingCachedWithoutAKey) {
    auto keychain = std::make_shared<ScriptedKeychain>();
    keychain->refuse = true;
    KeychainJournalKey keys("svc", "refused", keychain, cache);
    EXPECT_FALSE(keys.key());
    // A keychain that cannot be read may hold the key: no new one is made.
    EXPECT_EQ(keychain->adds, 0);
    keychain->refuse = false;
    EXPECT_TRUE(keys.key());  // tried again, not a cached absence
}

TEST_F(KeychainJournalKeyTest, WrongLengthItemGivesNoKeyAndStays) {
    auto keychain = std::make_shared<ScriptedKeychain>();
    // 16 bytes, where a key has 32.
    ASSERT_EQ(keychain->inner.add({"svc", "short", ""}, SecretBytes(toBytes("sixteen bytes!!!"))),
              SecretStore::Status::success);
    KeychainJournalKey keys("svc", "short", keychain, cache);
    EXPECT_FALSE(keys.key());
    // The unusable item must be neither replaced nor removed.
    const SecretStore::ReadResult stored = keychain->inner.read({"svc", "short", ""});
    ASSERT_EQ(stored.status, SecretStore::Status::success);
    EXPECT_EQ(toString(stored.data.bytes()), "sixteen bytes!!!");
}

TEST_F(KeychainJournalKeyTest, FileKeychainAndConcurrentFirstUse) {
    // The default keychain is the file store inside the sandbox.
    KeychainJournalKey keys(KeychainJournalKey::defaultService, KeychainJournalKey::meetingsAccount,
                            nullptr, cache);
    // Sized before the threads start: each one writes to its own element through a reference,
    // which a growing vector would invalidate.
    std::vector<std::optional<SecretBytes>> results(8);
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back([&] { r = keys.key(); });
    for (auto& t : threads)
        t.join();
    for (const auto& r : results) {
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, *results[0]);
    }
    // With the shared cache this would only repeat the cached key and say nothing about the file.
    const KeychainJournalKey uncached(KeychainJournalKey::defaultService,
                                      KeychainJournalKey::meetingsAccount, nullptr,
                                      std::make_shared<JournalKeyCache>());
    EXPECT_EQ(uncached.key(), results[0]);  // read back from the file store
    // Eight threads asking at once leave a single entry in the keychain folder, so no second key
    // was stored.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(keychainDir()), {}), 1);
}

}  // namespace
}  // namespace varn
