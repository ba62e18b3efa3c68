// Test support: a certificate authority and a server certificate for "localhost", 127.0.0.1
// and ::1, made with the `openssl` tool in a folder the test owns. Each fixture is its own CA,
// so a second fixture gives "a certificate from another CA". Generation takes a few tens of
// milliseconds; `shared()` and `other()` make one each per process for tests that only need
// a working pair. Immutable after construction, safe to share between threads.
#pragma once

#include <filesystem>

namespace varn::testing {

class TlsFixture {
public:
    // Writes ca.pem, ca.key, server.pem and server.key into `folder` (created when missing).
    // Throws std::runtime_error when the openssl tool fails.
    explicit TlsFixture(std::filesystem::path folder);

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path caFile() const { return folder_ / "ca.pem"; }
    std::filesystem::path certificateFile() const { return folder_ / "server.pem"; }
    std::filesystem::path keyFile() const { return folder_ / "server.key"; }

    // Process-wide fixtures in a temporary folder removed at exit; two distinct CAs.
    static const TlsFixture& shared();
    static const TlsFixture& other();

private:
    std::filesystem::path folder_;
};

}  // namespace varn::testing
