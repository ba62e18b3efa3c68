/*
 * Keeps the webhook endpoints in a JSON file and picks those that events may be queued for. load
 * decodes the file completely or falls back to a default configuration, with no partial result.
 * save encodes first, moves a file it cannot decode out of the way, then writes the new one and
 * restricts its access. decodeFile serves both, so load and save agree on what counts as readable.
 */
#include "varn/webhooks/WebhookConfig.h"

#include <sys/stat.h>

#include <cmath>
#include <ctime>

#include "varn/core/VarnHome.h"
#include "varn/platform/Enum.h"
#include "varn/platform/Files.h"
#include "varn/platform/Json.h"
#include "varn/platform/Numeric.h"
#include "varn/webhooks/WebhookTargetValidator.h"

namespace varn {

namespace {

constexpr const char* kUnreadableSuffix = ".unreadable-";

// The keys of both tables are all required; anything else makes the whole file unreadable.
WebhookEndpoint decodeEndpoint(const Json& object) {
    json::requireObject(object);
    WebhookEndpoint endpoint;
    endpoint.id = json::requireString(object, "id");
    endpoint.url = json::requireString(object, "url");
    const Json& events = json::require(object, "events");
    // The throw ends in decodeFile's catch, so one bad endpoint costs the whole file: load returns
    // the default and save moves the file aside.
    if (!events.is_array()) throw JsonError("Expected to decode Array for events");
    for (const Json& event : events)
        endpoint.events.push_back(json::enumValue<WebhookEvent>(event));
    endpoint.payloadMode =
        json::enumValue<WebhookPayloadMode>(json::require(object, "payload_mode"));
    endpoint.enabled = json::requireBool(object, "enabled");
    endpoint.secretRef = json::requireString(object, "secret_ref");
    return endpoint;
}

// The configuration of a file, or no value when the file is missing, unreadable, does not
// decode or has another schema.
std::optional<WebhookConfig> decodeFile(const std::filesystem::path& url) {
    try {
        const std::optional<Json> document = json::parse(files::readRegularFile(url));
        if (!document) return std::nullopt;
        json::requireObject(*document);
        WebhookConfig config;
        const std::int64_t schema = json::requireInt(*document, "schema");
        config.sourceDevice = json::requireString(*document, "source_device");
        const Json& endpoints = json::require(*document, "endpoints");
        if (!endpoints.is_array()) return std::nullopt;
        for (const Json& endpoint : endpoints)
            config.endpoints.push_back(decodeEndpoint(endpoint));
        // The number read is not copied into the configuration, since only a file with the current
        // schema gets past this line.
        if (schema != WebhookConfig::currentSchema) return std::nullopt;
        return config;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The keys and enum spellings must match what decodeFile and decodeEndpoint require. A key renamed
// only here would make the next load discard the saved file.
Json encode(const WebhookConfig& config) {
    Json endpoints = Json::array();
    for (const auto& endpoint : config.endpoints) {
        Json events = Json::array();
        for (WebhookEvent event : endpoint.events)
            events.push_back(std::string(rawValue(event)));
        endpoints.push_back(Json{{"id", endpoint.id},
                                 {"url", endpoint.url},
                                 {"events", std::move(events)},
                                 {"payload_mode", std::string(rawValue(endpoint.payloadMode))},
                                 {"enabled", endpoint.enabled},
                                 {"secret_ref", endpoint.secretRef}});
    }
    return Json{{"schema", config.schema},
                {"source_device", config.sourceDevice},
                {"endpoints", std::move(endpoints)}};
}

// Whole seconds of `time` (the fraction dropped), as "yyyyMMdd-HHmmss" in UTC.
std::string utcStamp(Timestamp time) {
    // Rounds down rather than toward zero, so 1.9 becomes 1 and -0.5 becomes -1.
    const auto now = numeric::saturating<std::time_t>(time, numeric::Rounding::down);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
    return text;
}

}  // namespace

WebhookConfig::WebhookConfig(std::string sourceDevice, std::vector<WebhookEndpoint> endpoints)
    : sourceDevice(std::move(sourceDevice)), endpoints(std::move(endpoints)) {}

std::filesystem::path WebhookConfig::defaultURL() {
    return VarnHome::url() / fileName;
}

WebhookConfig WebhookConfig::load(const std::filesystem::path& url) {
    // A missing file and an undecodable one give the same default here; only save tells them
    // apart.
    return decodeFile(url).value_or(WebhookConfig());
}

void WebhookConfig::save(const std::filesystem::path& url, const Env& env) const {
    if (url.has_parent_path()) files::createDirectories(url.parent_path());
    // Encoding comes before any change to the existing file, so an exception here leaves that file
    // as it was.
    const std::string text = json::dump(encode(*this), json::Layout::pretty);
    // A file this version cannot read (damaged, or written by a newer one) keeps its
    // endpoints beside the new file instead of being overwritten.
    std::error_code error;
    // symlink_status does not follow links, so a dangling link counts as present and is moved
    // aside. A status that cannot be determined also differs from not_found and leads to the
    // decode check.
    if (std::filesystem::symlink_status(url, error).type() !=
            std::filesystem::file_type::not_found &&
        !decodeFile(url)) {
        std::filesystem::path aside = url;
        // At time 0 the suffix is ".unreadable-19700101-000000".
        aside += kUnreadableSuffix + utcStamp(env.wallClock().now());
        files::renameNoReplace(url, aside);
    }
    files::AtomicWriteOptions options;
    options.mode = files::kPrivateFileMode;
    files::writeAtomically(url, text, options);
    // By now the new content is in place, so an exception from here means that restricting access
    // failed, not that the write did.
    if (!files::restrictToOwner(url)) throwFileError(url, "chmod");
}

// Endpoints keep their configured order, and one that fails a check is left out without a report.
// The dispatcher's emit uses this list, whereas deliverDue and sendTestEvent look endpoints up in
// the full one.
std::vector<WebhookEndpoint> WebhookConfig::activeEndpoints(
    const WebhookSecretStore& secrets) const {
    std::vector<WebhookEndpoint> active;
    for (const auto& endpoint : endpoints) {
        if (!endpoint.enabled) continue;
        if (!WebhookTargetValidator::validate(endpoint.url)) continue;
        if (!secrets.validSecret(endpoint.secretRef)) continue;
        active.push_back(endpoint);
    }
    return active;
}

}  // namespace varn
