/*
 * Derives a key from the journal key, flattens a share link into one text line, and converts the
 * stored link with its tag to and from JSON. Both the key and the text take in kSchema, so
 * changing it changes both.
 */
#include "varn/clips/ClipStoredLink.h"

#include <cmath>
#include <cstdint>

#include "varn/platform/Crypto.h"
#include "varn/platform/Numeric.h"
#include "varn/platform/Text.h"

namespace varn {

namespace {

// Casting a double outside the Int64 range is undefined, so the range is checked before the cast.
std::int64_t wholeNumber(double value, std::string_view what) {
    if (!numeric::fits<std::int64_t>(value)) {
        throw JsonError("The number " + std::string(what) + " does not fit in Int64.");
    }
    return static_cast<std::int64_t>(value);
}

}  // namespace

std::optional<SecretBytes> ClipStoredLink::linkKey(const JournalKeyStore& keys) {
    const auto journalKey = keys.key();
    if (!journalKey) return std::nullopt;
    return crypto::hkdfSha256(*journalKey, {}, kSchema, kKeyBytes);
}

std::string ClipStoredLink::message(const ClipShareLink& link, std::string_view clipID) {
    std::string out(kSchema);
    out += '|';
    out += text::asciiLowercased(clipID);
    out += '|';
    out += link.workerHost;
    out += '|';
    out += link.remoteID;
    out += '|';
    out += rawValue(link.state);
    out += '|';
    out += link.url.value_or("-");
    out += '|';
    out += std::to_string(wholeNumber(std::trunc(link.createdAt), "createdAt"));
    // The trim part appears only when both ends are set. Seconds become rounded milliseconds, so
    // 1.5 to 4.25 gives "|trim=1500-4250", whereas createdAt above drops its fraction.
    if (link.sharedTrimStart && link.sharedTrimEnd) {
        out += "|trim=";
        out += std::to_string(wholeNumber(std::round(*link.sharedTrimStart * 1000), "trim start"));
        out += '-';
        out += std::to_string(wholeNumber(std::round(*link.sharedTrimEnd * 1000), "trim end"));
    }
    return out;
}

Json ClipStoredLink::toJson() const {
    return {{"schema", schema}, {"link", link.toJson()}, {"tag", tag}};
}

ClipStoredLink ClipStoredLink::fromJson(const Json& value) {
    json::requireObject(value);
    return {
        .schema = json::requireString(value, "schema"),
        .link = ClipShareLink::fromJson(json::require(value, "link")),
        .tag = json::requireString(value, "tag"),
    };
}

}  // namespace varn
