// Signing a webhook delivery beside a raw OpenSSL HMAC of the same message (the time stamp,
// ".", the body), for a small and a large body; and the target checks per endpoint URL.
#include <benchmark/benchmark.h>
#include <openssl/hmac.h>

#include <string>

#include "RatioReporter.h"
#include "varn/webhooks/WebhookSigner.h"
#include "varn/webhooks/WebhookTargetValidator.h"

namespace {

// One key for both benchmarks. Its 64 bytes are exactly SHA-256's block size, so HMAC uses it
// without hashing it first.
const varn::SecretBytes& secret() {
    static const varn::SecretBytes key(varn::toBytes(std::string(64, 'a')));
    return key;
}

constexpr std::int64_t kTimestamp = 1'700'000'000;

void BM_Signature(benchmark::State& state) {
    const std::string body(static_cast<std::size_t>(state.range(0)), 'x');
    for (auto _ : state) {
        std::string signature = varn::WebhookSigner::signature(secret(), kTimestamp, body);
        benchmark::DoNotOptimize(signature.data());
    }
    // Counts only the body, as BM_RawHmac does, so the two rates can be compared.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Signature)->Arg(1024)->Arg(1 << 20);

// The floor: one HMAC over the message built in advance.
void BM_RawHmac(benchmark::State& state) {
    // The time stamp has ten digits, so with the dot the message is 11 bytes longer than the body:
    // 1035 for 1024.
    const std::string message = std::to_string(kTimestamp) + "." +
                                std::string(static_cast<std::size_t>(state.range(0)), 'x');
    // 32 bytes is the full length of a SHA-256 digest, which HMAC writes here.
    unsigned char digest[32];
    unsigned int length = 0;
    for (auto _ : state) {
        HMAC(EVP_sha256(), secret().data(), static_cast<int>(secret().size()),
             reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest,
             &length);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RawHmac)->Arg(1024)->Arg(1 << 20);

void BM_ValidatePerURL(benchmark::State& state) {
    // A mix of host forms: names, a private IPv4 address, IPv6 forms that embed an IPv4 loopback
    // address, an octet with a leading zero, a link-local address with a zone, and a URL with user
    // name and password.
    const char* urls[] = {"https://hooks.example.com/varn",
                          "http://localhost:8080/hook",
                          "https://192.168.1.10/x",
                          "https://[::ffff:127.0.0.1]/",
                          "https://[2002:7f00:1::]/",
                          "https://010.0.0.1/",
                          "https://[fe80::1%25en0]/",
                          "https://user:pw@example.com/",
                          "https://a.b.c.example.org:8443/p?q=1"};
    for (auto _ : state) {
        for (const char* url : urls) {
            auto result = varn::WebhookTargetValidator::validate(url);
            benchmark::DoNotOptimize(result);
        }
    }
    // One iteration checks all nine URLs: the reported time is for nine, the item rate for single
    // URLs.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(std::size(urls)));
}
BENCHMARK(BM_ValidatePerURL);

}  // namespace

// The size in a name is the evaluated argument, so 1 << 20 appears as 1048576. BM_ValidatePerURL
// has no floor and is in no pair.
int main(int argc, char** argv) {
    varn::bench::compare("BM_Signature/1024", "BM_RawHmac/1024");
    varn::bench::compare("BM_Signature/1048576", "BM_RawHmac/1048576");
    return varn::bench::runWithRatios(argc, argv);
}
