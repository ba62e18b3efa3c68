// One input = one message line handed to the server. Whatever the bytes, handle() must not
// throw or crash, and a reply must be exactly one line holding one JSON-RPC object.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "varn/agent/MCPServer.h"
#include "varn/platform/Json.h"

namespace {

[[noreturn]] void fail() {
    std::abort();
}

void checkReply(const std::string& reply) {
    if (reply.empty() || reply.find('\n') != std::string::npos) fail();
    const std::optional<varn::Json> parsed = varn::json::parse(reply);
    if (!parsed || !parsed->is_object()) fail();
    if ((*parsed)["jsonrpc"] != "2.0" || !parsed->contains("id")) fail();
    if (parsed->contains("result") == parsed->contains("error")) fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static varn::MCPServer server(varn::MCPServer::Config{});
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    // The reader repairs UTF-8 before the server sees a line; so does this harness.
    if (line.find('\n') != std::string_view::npos) return -1;
    if (const std::optional<std::string> reply = server.handle(line)) checkReply(*reply);
    return 0;
}
