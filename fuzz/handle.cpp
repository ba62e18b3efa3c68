// One input = one message line handed to the server. Whatever the bytes, handle() must not
// throw or crash, a reply must be exactly one line holding one JSON-RPC object, and a line that
// the server did not refuse as a parse error must be JSON to the letter of RFC 8259 (checked
// here by a validator of its own, not by the parser the server uses).
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "varn/agent/MCPServer.h"
#include "varn/meetings/AgentShareStore.h"
#include "varn/meetings/InMemoryMeetingSource.h"
#include "varn/notes/ExtractiveEnricher.h"
#include "varn/notes/SyntheticMeeting.h"
#include "varn/platform/Json.h"
#include "varn/platform/Text.h"

namespace {

[[noreturn]] void fail() {
    std::abort();
}

// A strict recursive-descent check of one JSON text (RFC 8259): no byte outside the grammar, no
// raw control character in a string, well-formed UTF-8.
class StrictJson {
public:
    explicit StrictJson(std::string_view text) : text_(text) {}

    bool valid() {
        // RFC 8259 lets a parser ignore a leading byte order mark.
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") at_ = 3;
        skipSpace();
        if (!value(0)) return false;
        skipSpace();
        return at_ == text_.size();
    }

private:
    static constexpr int kMaxDepth = 512;

    bool more() const { return at_ < text_.size(); }
    char peek() const { return more() ? text_[at_] : '\0'; }
    bool take(char c) {
        if (peek() != c || !more()) return false;
        ++at_;
        return true;
    }
    void skipSpace() {
        while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++at_;
    }
    bool literal(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }
    bool digits() {
        const std::size_t start = at_;
        while (more() && peek() >= '0' && peek() <= '9')
            ++at_;
        return at_ > start;
    }
    bool number() {
        take('-');
        if (take('0')) {
            // no leading zeros
        } else if (!(peek() >= '1' && peek() <= '9') || !digits()) {
            return false;
        }
        if (take('.') && !digits()) return false;
        if (peek() == 'e' || peek() == 'E') {
            ++at_;
            if (!take('+')) take('-');
            if (!digits()) return false;
        }
        return true;
    }
    bool string() {
        if (!take('"')) return false;
        const std::size_t start = at_;
        while (more()) {
            const auto c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') {
                const bool utf8 = varn::text::isValidUTF8(text_.substr(start, at_ - start));
                ++at_;
                return utf8;
            }
            if (c < 0x20) return false;
            ++at_;
            if (c != '\\') continue;
            if (!more()) return false;
            const char escape = text_[at_++];
            if (escape == 'u') {
                for (int i = 0; i < 4; ++i) {
                    if (!more() || !std::isxdigit(static_cast<unsigned char>(text_[at_++]))) {
                        return false;
                    }
                }
            } else if (std::string_view("\"\\/bfnrt").find(escape) == std::string_view::npos) {
                return false;
            }
        }
        return false;
    }
    bool value(int depth) {
        if (depth > kMaxDepth) return false;
        switch (peek()) {
            case '{':
                return object(depth);
            case '[':
                return array(depth);
            case '"':
                return string();
            case 't':
                return literal("true");
            case 'f':
                return literal("false");
            case 'n':
                return literal("null");
            default:
                return number();
        }
    }
    bool array(int depth) {
        take('[');
        skipSpace();
        if (take(']')) return true;
        for (;;) {
            skipSpace();
            if (!value(depth + 1)) return false;
            skipSpace();
            if (take(']')) return true;
            if (!take(',')) return false;
        }
    }
    bool object(int depth) {
        take('{');
        skipSpace();
        if (take('}')) return true;
        for (;;) {
            skipSpace();
            if (!string()) return false;
            skipSpace();
            if (!take(':')) return false;
            skipSpace();
            if (!value(depth + 1)) return false;
            skipSpace();
            if (take('}')) return true;
            if (!take(',')) return false;
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

bool isParseError(const varn::Json& reply) {
    const auto error = reply.find("error");
    return error != reply.end() && error->is_object() && error->value("code", 0) == -32700;
}

void checkReply(std::string_view line, const std::string& reply) {
    if (reply.empty() || reply.find('\n') != std::string::npos) fail();
    const std::optional<varn::Json> parsed = varn::json::parse(reply);
    if (!parsed || !parsed->is_object()) fail();
    if ((*parsed)["jsonrpc"] != "2.0" || !parsed->contains("id")) fail();
    if (parsed->contains("result") == parsed->contains("error")) fail();
    if (!isParseError(*parsed) && !StrictJson(line).valid()) fail();
}

// The meeting and glossary tools over the sample meeting (shared in a shares file of a
// temporary folder, left behind for the run's life) and a small glossary; the other families
// stay unwired.
varn::MCPServer::Config fuzzConfig() {
    using namespace varn;
    MCPServer::Config config;
    std::string pattern = (std::filesystem::temp_directory_path() / "varn-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return config;
    const Meeting sample = SyntheticMeeting::make(MeetingPrivacyProfile::privat, 1796774400);
    auto shares = std::make_shared<AgentShareStore>(std::filesystem::path(pattern) / "shares.json");
    if (!shares->share(sample, 1796774400)) return config;
    config.meetings =
        std::make_shared<InMemoryMeetingSource>(std::vector<Meeting>{sample}, std::move(shares));
    config.glossary = [] { return LocalGlossaryData({"Varn", "Yoga"}, {{"warn", "Varn"}}); };
    config.enricher = std::make_shared<ExtractiveEnricher>();
    return config;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static varn::MCPServer server(fuzzConfig());
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    // The reader repairs UTF-8 before the server sees a line; so does this harness.
    if (line.find('\n') != std::string_view::npos) return -1;
    const std::optional<std::string> reply = server.handle(line);
    if (reply) {
        checkReply(line, *reply);
    } else if (!StrictJson(line).valid()) {
        // No reply at all: a notification or a client's response, both accepted as JSON.
        fail();
    }
    return 0;
}
