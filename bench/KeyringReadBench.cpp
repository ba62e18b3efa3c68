// The first read of the journal key in a process whose keychain is the desktop keyring (a
// private GNOME Keyring on a private session bus): resolving the process-wide keychain (bus
// connection, authentication, Hello, the Secret Service session) and reading the item; beside
// it a read on a connected keyring, the key from the process's cache, and the file store's read.
// Target: the first read within 5 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "PrivateHome.h"
#include "varn/core/JournalKeyStore.h"
#include "varn/platform/KeyringSecretStore.h"
#include "varn/testing/PrivateBus.h"

namespace {

using varn::KeychainJournalKey;

struct KeyringBench {
    KeyringBench() : home(std::filesystem::temp_directory_path() / "varn-bench-keyring") {
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        varn::bench::usePrivateHome(home);
        keyring = std::make_unique<varn::testing::Keyring>();
        if (const auto failed = keyring->start(); !failed.empty()) {
            std::fprintf(stderr, "%s\n", failed.c_str());
            std::exit(1);
        }
        // The app's key, made once as the app would.
        if (!journalKey(std::make_shared<varn::JournalKeyCache>()).key()) std::exit(1);
    }
    ~KeyringBench() {
        keyring.reset();
        std::filesystem::remove_all(home);
    }
    static KeychainJournalKey journalKey(std::shared_ptr<varn::JournalKeyCache> cache,
                                         std::shared_ptr<varn::SecretStore> store = nullptr) {
        return KeychainJournalKey(KeychainJournalKey::defaultService,
                                  KeychainJournalKey::meetingsAccount, std::move(store),
                                  std::move(cache));
    }

    std::filesystem::path home;
    std::unique_ptr<varn::testing::Keyring> keyring;
};

KeyringBench& fixture() {
    static KeyringBench bench;
    return bench;
}

// What a fresh process does on its first sealed file: find the keychain, read the key.
void BM_FirstKeyRead(benchmark::State& state) {
    fixture();
    for (auto _ : state) {
        varn::SecretStore::setShared(nullptr);
        auto key = KeyringBench::journalKey(std::make_shared<varn::JournalKeyCache>()).key();
        if (!key) state.SkipWithError("no key");
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_FirstKeyRead)->Unit(benchmark::kMillisecond);

// A read on a keyring store that is connected already (a cache of its own each time).
void BM_ConnectedKeyringRead(benchmark::State& state) {
    fixture();
    varn::SecretStore::setShared(nullptr);
    const auto store = varn::SecretStore::shared();
    for (auto _ : state) {
        auto key = KeyringBench::journalKey(std::make_shared<varn::JournalKeyCache>(), store).key();
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_ConnectedKeyringRead)->Unit(benchmark::kMicrosecond);

// Every later key() of the process: the cache.
void BM_CachedKey(benchmark::State& state) {
    fixture();
    const auto cache = std::make_shared<varn::JournalKeyCache>();
    const auto keys = KeyringBench::journalKey(cache);
    if (!keys.key()) state.SkipWithError("no key");
    for (auto _ : state)
        benchmark::DoNotOptimize(keys.key());
}
BENCHMARK(BM_CachedKey)->Unit(benchmark::kMicrosecond);

// The file store's read, for scale.
void BM_FileStoreRead(benchmark::State& state) {
    const auto folder = fixture().home / "files";
    const auto store = std::make_shared<varn::FileSecretStore>(folder);
    const auto keys = [&] {
        return KeyringBench::journalKey(std::make_shared<varn::JournalKeyCache>(), store);
    };
    if (!keys().key()) state.SkipWithError("no key");
    for (auto _ : state)
        benchmark::DoNotOptimize(keys().key());
}
BENCHMARK(BM_FileStoreRead)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
