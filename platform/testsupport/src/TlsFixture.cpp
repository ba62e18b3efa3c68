/*
 * Builds a throwaway certificate authority and a localhost server certificate by running the
 * openssl command line tool, leaving keys and certificates as files in one folder. The
 * constructor's order is fixed, since the final signing step reads the files written by the
 * earlier ones. Two function-local statics offer separate authorities, each generated on first
 * use.
 */
#include "varn/testing/TlsFixture.h"

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "varn/testing/Sandbox.h"
#include "varn/testing/Tool.h"

namespace varn::testing {

namespace {

void run(const std::vector<std::string>& args) {
    const ToolResult result = runTool(args);
    // A tool killed by a signal reports -1 and so throws too; the message includes what openssl
    // wrote to stderr.
    if (result.status != 0) throw std::runtime_error("openssl failed: " + result.output);
}

}  // namespace

TlsFixture::TlsFixture(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    const std::string dir = folder_.string() + "/";
    {
        // The enclosing block closes the stream, so the extensions are flushed before the signing
        // step reads them.
        std::ofstream ext(dir + "server.ext");
        ext << "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n"
               "basicConstraints=CA:FALSE\n"
               "keyUsage=critical,digitalSignature\n"
               "extendedKeyUsage=serverAuth\n";
    }
    // The folder name enters the CA subject: "tls" gives "Varn Test CA tls".
    run({"openssl",
         "req",
         "-x509",
         "-newkey",
         "ec",
         "-pkeyopt",
         "ec_paramgen_curve:prime256v1",
         "-nodes",
         "-keyout",
         dir + "ca.key",
         "-out",
         dir + "ca.pem",
         "-days",
         "3650",
         "-subj",
         "/CN=Varn Test CA " + folder_.filename().string(),
         "-addext",
         "basicConstraints=critical,CA:TRUE",
         "-addext",
         "keyUsage=critical,keyCertSign,cRLSign"});
    run({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", dir + "server.key", "-out", dir + "server.csr", "-subj",
         "/CN=localhost"});
    run({"openssl", "x509", "-req", "-in", dir + "server.csr", "-CA", dir + "ca.pem", "-CAkey",
         dir + "ca.key", "-set_serial", "2", "-days", "3650", "-extfile", dir + "server.ext",
         "-out", dir + "server.pem"});
}

const TlsFixture& TlsFixture::shared() {
    // Declared first so that it is destroyed after the fixture that points into it.
    static TempDir folder;
    static const TlsFixture fixture(folder.path() / "tls");
    return fixture;
}

const TlsFixture& TlsFixture::other() {
    static TempDir folder;
    static const TlsFixture fixture(folder.path() / "tls-other");
    return fixture;
}

}  // namespace varn::testing
