// Sealing and opening journals beside a bare OpenSSL AES-256-GCM loop over the same buffers:
// the difference is what the magic, the key lookup and the copies cost.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "RatioReporter.h"
#include "varn/core/JournalCipher.h"
#include "varn/platform/Crypto.h"

namespace {

using varn::Bytes;

// One random key is made on first use and shared by all the benchmarks, so the cipher and the raw
// loop work under the same key.
const std::shared_ptr<varn::InMemoryJournalKey>& keys() {
    static auto k = std::make_shared<varn::InMemoryJournalKey>(varn::crypto::randomKey());
    return k;
}

Bytes payload(std::size_t size) {
    return varn::crypto::randomBytes(size);
}

void Seal(benchmark::State& state) {
    varn::JournalCipher cipher(keys());
    const Bytes plain = payload(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(cipher.seal(plain, "meeting-1"));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void Open(benchmark::State& state) {
    varn::JournalCipher cipher(keys());
    // Sealed once before timing and under the same "meeting-1" that open is given, so the loop
    // measures opening alone.
    const Bytes blob = cipher.seal(payload(static_cast<std::size_t>(state.range(0))), "meeting-1");
    for (auto _ : state)
        benchmark::DoNotOptimize(cipher.open(blob, "meeting-1"));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The floor: one EVP context and a fresh random nonce per operation, output buffer allocated,
// as any careful caller must.
void RawEvpSeal(benchmark::State& state) {
    // Fetched once outside the loop, which keeps the key lookup out of the floor.
    const auto key = keys()->key();
    const Bytes plain = payload(static_cast<std::size_t>(state.range(0)));
    const std::string aad = "meeting-1";
    unsigned char nonce[12];
    for (auto _ : state) {
        RAND_bytes(nonce, sizeof nonce);
        // The 16 extra bytes hold the GCM tag behind the ciphertext: 1024 bytes of plaintext need
        // 1040.
        Bytes out(plain.size() + 16);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int len = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key->data(), nonce);
        // A null output pointer marks this input as authenticated but not encrypted; it has to go
        // in before any plaintext.
        EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                          static_cast<int>(aad.size()));
        EVP_EncryptUpdate(ctx, out.data(), &len, plain.data(), static_cast<int>(plain.size()));
        // GCM has no padding, so this writes no bytes, but it completes the tag, which can only be
        // fetched afterwards.
        EVP_EncryptFinal_ex(ctx, out.data() + len, &len);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + plain.size());
        EVP_CIPHER_CTX_free(ctx);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(Seal)->Arg(1 << 10)->Arg(100 << 10)->Arg(10 << 20);
BENCHMARK(Open)->Arg(1 << 10)->Arg(100 << 10)->Arg(10 << 20);
BENCHMARK(RawEvpSeal)->Arg(1 << 10)->Arg(100 << 10)->Arg(10 << 20);

int main(int argc, char** argv) {
    // Benchmark names end in the argument in decimal, so these strings must follow the Arg values
    // above: 100 << 10 is 102400 and 10 << 20 is 10485760.
    for (const char* size : {"1024", "102400", "10485760"}) {
        varn::bench::compare(std::string("Seal/") + size, std::string("RawEvpSeal/") + size);
        // Opening is also measured against the raw seal, the only floor here.
        varn::bench::compare(std::string("Open/") + size, std::string("RawEvpSeal/") + size);
    }
    return varn::bench::runWithRatios(argc, argv);
}
