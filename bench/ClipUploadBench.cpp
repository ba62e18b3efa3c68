// Uploads of a 256 MiB share export to a clip worker on this machine over TLS, each beside one
// `curl -T` of the same file to the same worker, in one run:
// - streamed in 2 MiB and in 8 MiB chunks (export digest check, chunk reads with their digests,
//   one request per chunk, finalize);
// - whole file (export digest check, one PUT of the file, then the metadata).
// A second floor takes the export's digest before the same PUT, as both uploads must before
// their first byte leaves; the ratios to it show what remains once that check is counted.
// The worker reads every body and drops it. Each upload also reports how far the process's
// resident memory rose above its level at the start ("growth_MiB"): a streamed upload should
// hold about two chunks (one on the wire, the next one read meanwhile), the whole-file upload
// none of the file. The export is a real share export of a short recorded clip, padded to its
// size with a "free" box that players skip, so the poster frame is taken as from any export.
// One small upload of each kind runs before the measured ones, so that no measurement pays for
// the first use of the video, TLS and HTTP libraries in this process. Each runs five times, the
// runs of all interleaved in random order; the ratios are of the medians.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackListener.h"
#include "RatioReporter.h"
#include "varn/clips/ClipShareExport.h"
#include "varn/clips/ClipStore.h"
#include "varn/core/JournalKeyStore.h"
#include "varn/platform/Crypto.h"
#include "varn/platform/Uuid.h"
#include "varn/recorder/ClipExporter.h"
#include "varn/recorder/ClipSynth.h"
#include "varn/sharing/ClipUploader.h"
#include "varn/sharing/URLSessionClipTransport.h"
#include "varn/testing/TestKeys.h"

namespace {

using namespace varn;
namespace fs = std::filesystem;

constexpr std::int64_t kExportBytes = 256LL * 1024 * 1024;
constexpr std::size_t kReadBlock = 256 * 1024;
constexpr char kToken[] = "bench-token";

class Folder {
public:
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "varn-upload-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A clip worker on 127.0.0.1 over TLS (a self-signed certificate made with the openssl tool):
// one thread per connection, which answers its requests in turn (keep-alive, as a worker
// behind any HTTP front end does); every body is read and dropped; the stream init, chunk,
// finalize and whole-file requests are answered as a worker does (test support is not part of
// a release build).
class Worker {
public:
    explicit Worker(const fs::path& folder) : certificate_(folder / "worker.pem") {
        const fs::path key = folder / "worker.key";
        const std::string command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" +
            key.string() + "' -out '" + certificate_.string() +
            "' -days 2 -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1 2>/dev/null";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl failed");
        context_ = SSL_CTX_new(TLS_server_method());
        if (context_ == nullptr ||
            SSL_CTX_use_certificate_chain_file(context_, certificate_.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(context_, key.c_str(), SSL_FILETYPE_PEM) != 1) {
            throw std::runtime_error("TLS set-up failed");
        }
        const auto listener = varn::bench::listenOnLoopback(64);
        listener_ = listener.fd;
        port_ = listener.port;
        std::thread([this] {
            for (;;) {
                const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection < 0) return;
                // As an HTTP server does: a small reply goes out at once instead of waiting
                // for the acknowledgement of the session tickets written after the handshake
                // (a 40 ms stall of the first exchange on a connection).
                const int on = 1;
                ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                std::thread([this, connection] { answer(connection); }).detach();
            }
        }).detach();
    }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
    const fs::path& certificate() const { return certificate_; }

private:
    void answer(int fd) const {
        SSL* ssl = SSL_new(context_);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) exchange(ssl);
        SSL_shutdown(ssl);
        SSL_free(ssl);
        ::close(fd);
    }
    // Answers requests on the connection until the client closes it; false when it is gone.
    static void exchange(SSL* ssl) {
        std::string carried;
        while (answerOne(ssl, carried)) {
        }
    }
    static bool answerOne(SSL* ssl, std::string& carried) {
        std::string head = std::move(carried);
        carried.clear();
        static thread_local char buffer[kReadBlock];
        std::size_t end = head.find("\r\n\r\n");
        while (end == std::string::npos) {
            const int got = SSL_read(ssl, buffer, static_cast<int>(sizeof buffer));
            if (got <= 0) return false;
            head.append(buffer, static_cast<std::size_t>(got));
            end = head.find("\r\n\r\n");
        }
        const std::string lower = [&] {
            std::string text = head.substr(0, end);
            for (char& c : text)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return text;
        }();
        std::uint64_t length = 0;
        if (const auto at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
            length = std::strtoull(lower.c_str() + at + 17, nullptr, 10);
        }
        if (lower.find("\r\nexpect: 100-continue") != std::string::npos) {
            static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            SSL_write(ssl, kContinue, sizeof kContinue - 1);
        }
        // Body bytes that came with the head; whatever lies beyond the body belongs to the
        // next request.
        std::uint64_t received = head.size() - (end + 4);
        if (received > length) {
            carried = head.substr(end + 4 + static_cast<std::size_t>(length));
            received = length;
        }
        while (received < length) {
            const auto wanted = std::min<std::uint64_t>(sizeof buffer, length - received);
            const int got = SSL_read(ssl, buffer, static_cast<int>(wanted));
            if (got <= 0) return false;
            received += static_cast<std::uint64_t>(got);
        }
        std::string body = "{}";
        if (head.starts_with("POST /api/clips/stream/init")) {
            body = R"({"ok":true,"id":"Bench_1","uploadToken":"bench-session"})";
        } else if (head.find("/finalize ") != std::string::npos) {
            body = R"({"url":"https://127.0.0.1/s/Bench_1"})";
        }
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
            "Content-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body;
        return SSL_write(ssl, reply.data(), static_cast<int>(reply.size())) > 0;
    }

    fs::path certificate_;
    SSL_CTX* context_ = nullptr;
    int listener_ = -1;
    std::uint16_t port_ = 0;
};

// A shareable clip (a short recording) with a 256 MiB export source that each upload gets a
// fresh share file of (a hard link: the upload removes its export when it ends).
struct Setup {
    Folder folder;
    Worker worker{folder.path()};
    std::unique_ptr<ClipStore> store;
    std::unique_ptr<ClipPackage> package;
    fs::path small;  // the export as it was made
    std::string smallDigest;
    fs::path source;  // the same, padded to kExportBytes
    std::string digest;

    Setup() {
        store = std::make_unique<ClipStore>(folder.path() / "Clips", varn::testing::freshKey());
        ClipSynth::Script script;
        script.seconds = 1.0;
        script.width = 640;
        script.height = 360;
        script.camera.reset();
        script.systemAudio = false;
        script.flashes.clear();
        package = std::make_unique<ClipPackage>(ClipSynth::record(script, *store));
        const auto made = ClipExporter::exportClip(*package);
        small = folder.path() / "export-small.mp4";
        fs::rename(made.url, small);
        smallDigest = *crypto::sha256Hex(small);

        source = folder.path() / "export.mp4";
        fs::copy_file(small, source);
        const auto padding = static_cast<std::uint64_t>(kExportBytes) - fs::file_size(source);
        if (padding < 8 || padding > 0xFFFFFFFFULL) throw std::runtime_error("export too large");
        {
            std::ofstream out(source, std::ios::binary | std::ios::app);
            const std::uint32_t boxSize = static_cast<std::uint32_t>(padding);
            const char header[8] = {static_cast<char>(boxSize >> 24),
                                    static_cast<char>(boxSize >> 16),
                                    static_cast<char>(boxSize >> 8),
                                    static_cast<char>(boxSize),
                                    'f',
                                    'r',
                                    'e',
                                    'e'};
            out.write(header, sizeof header);
            std::string block(1024 * 1024, '\0');
            for (std::uint64_t written = 8; written < padding;) {
                const auto length = std::min<std::uint64_t>(block.size(), padding - written);
                for (std::size_t i = 0; i < length; ++i)
                    block[i] = static_cast<char>((written + i * 131) % 251);
                out.write(block.data(), static_cast<std::streamsize>(length));
                written += length;
            }
        }
        digest = *crypto::sha256Hex(source);

        // The first use of every library on the way, outside the measurements.
        static_cast<void>(
            uploader(ClipStreamTuning::standard().chunkBytes())
                .uploadStreamed(*package, freshExport(small, smallDigest), *store, {}, {}));
        static_cast<void>(uploader(ClipStreamTuning::standard().chunkBytes())
                              .upload(*package, freshExport(small, smallDigest), *store, {}));
    }

    ClipShareExport freshExport() const { return freshExport(source, digest); }
    ClipShareExport freshExport(const fs::path& file, const std::string& sha256) const {
        const fs::path url = package->url / ("share-" + uuid::v4() + ".mp4");
        fs::create_hard_link(file, url);
        return {.url = url, .sha256 = sha256};
    }
    ClipUploader uploader(std::int64_t chunkBytes) const {
        return ClipUploader(
            *ClipWorkerConfig::make(worker.base(), kToken),
            std::make_shared<URLSessionClipTransport>(
                URLSessionClipTransport::Configuration{.caFile = worker.certificate()}),
            "de", ClipStreamTuning(chunkBytes, 4, 0.5));
    }
};

Setup& setup() {
    static Setup made;
    return made;
}

// Resident memory in KiB ("VmRSS" or the peak since the last reset, "VmHWM").
long memoryKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field))
            return std::strtol(line.c_str() + std::strlen(field) + 1, nullptr, 10);
    }
    return 0;
}

void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

template <class Upload>
void runUpload(benchmark::State& state, Upload&& upload) {
    auto& made = setup();
    double growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto exported = made.freshExport();
        resetPeak();
        const long start = memoryKiB("VmRSS:");
        state.ResumeTiming();
        benchmark::DoNotOptimize(upload(made, exported));
        state.PauseTiming();
        growth = std::max(growth, static_cast<double>(memoryKiB("VmHWM:") - start) / 1024.0);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kExportBytes);
    state.counters["growth_MiB"] = growth;
}

void BM_StreamedUpload(benchmark::State& state) {
    const std::int64_t chunk = state.range(0);
    runUpload(state, [chunk](Setup& made, const ClipShareExport& exported) {
        return made.uploader(chunk).uploadStreamed(*made.package, exported, *made.store, {}, {});
    });
    state.counters["chunk_MiB"] = static_cast<double>(chunk) / (1024 * 1024);
}

void BM_WholeFileUpload(benchmark::State& state) {
    runUpload(state, [](Setup& made, const ClipShareExport& exported) {
        return made.uploader(ClipStreamTuning::standard().chunkBytes())
            .upload(*made.package, exported, *made.store, {});
    });
}

// One PUT of the export by the curl tool to the same worker.
std::string curlPut(const Setup& made) {
    return "curl -s -o /dev/null --fail --cacert '" + made.worker.certificate().string() +
           "' -H 'Authorization: Bearer " + kToken + "' -T '" + made.source.string() + "' " +
           made.worker.base() + "/upload/Bench_1";
}

// The floor: that PUT alone.
void BM_CurlPut(benchmark::State& state) {
    auto& made = setup();
    for (auto _ : state) {
        if (std::system(curlPut(made).c_str()) != 0) state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(state.iterations() * kExportBytes);
}

// What any uploader bound to check the export's digest before the first byte leaves takes at
// least: that digest, then the curl tool's PUT. The uploads' ratios to it show how much of their
// gap to the plain PUT that check accounts for.
void BM_DigestThenCurlPut(benchmark::State& state) {
    auto& made = setup();
    for (auto _ : state) {
        if (crypto::sha256Hex(made.source) != made.digest) state.SkipWithError("digest differs");
        if (std::system(curlPut(made).c_str()) != 0) state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(state.iterations() * kExportBytes);
}

constexpr int kRepetitions = 5;

void registerUploads() {
    const auto measured = [](benchmark::internal::Benchmark* run) {
        run->Iterations(1)
            ->Repetitions(kRepetitions)
            ->ReportAggregatesOnly(true)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    };
    measured(benchmark::RegisterBenchmark("BM_StreamedUpload", BM_StreamedUpload)
                 ->Arg(2 * 1024 * 1024)
                 ->Arg(8 * 1024 * 1024));
    measured(benchmark::RegisterBenchmark("BM_WholeFileUpload", BM_WholeFileUpload));
    measured(benchmark::RegisterBenchmark("BM_CurlPut", BM_CurlPut));
    measured(benchmark::RegisterBenchmark("BM_DigestThenCurlPut", BM_DigestThenCurlPut));
}

}  // namespace

int main(int argc, char** argv) {
    registerUploads();
    const auto median = [](std::string name) {
        return name + "/iterations:1/repeats:" + std::to_string(kRepetitions) + "/real_time_median";
    };
    const std::vector<std::string> uploads{median("BM_StreamedUpload/2097152"),
                                           median("BM_StreamedUpload/8388608"),
                                           median("BM_WholeFileUpload")};
    for (const auto& floor : {median("BM_CurlPut"), median("BM_DigestThenCurlPut")}) {
        for (const auto& upload : uploads)
            varn::bench::compare(upload, floor);
    }
    // Interleaved, so that a machine whose load changes during the run weighs on all alike.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.push_back(interleave.data());
    int count = static_cast<int>(args.size());
    return varn::bench::runWithRatios(count, args.data());
}
