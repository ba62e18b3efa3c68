// The user's webhook endpoints: "webhooks.json" under the data root, schema 1, written by the
// host through save() and read by the dispatcher through load() at the start of each
// operation. The file never holds secrets, only their references. A plain value; load() and
// save() touch only the given file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "varn/platform/Env.h"
#include "varn/webhooks/WebhookEndpoint.h"
#include "varn/webhooks/WebhookSecretStore.h"

namespace varn {

struct WebhookConfig {
    static constexpr const char* fileName = "webhooks.json";
    static constexpr int currentSchema = 1;
    static constexpr const char* defaultSourceDevice = "varn";

    int schema = currentSchema;
    std::string sourceDevice = defaultSourceDevice;
    std::vector<WebhookEndpoint> endpoints;

    WebhookConfig() = default;
    WebhookConfig(std::string sourceDevice, std::vector<WebhookEndpoint> endpoints);

    // The file under the data root of this moment.
    static std::filesystem::path defaultURL();

    // Never fails: a missing or unreadable file, one that does not decode strictly (every key
    // required, known events and modes only) or one of another schema reads as the default.
    static WebhookConfig load(const std::filesystem::path& url);

    // Creates the parent folder and writes atomically (pretty-printed, sorted keys, plain
    // slashes, mode 0600). An existing file that load() cannot read is first moved aside as
    // "webhooks.json.unreadable-<UTC yyyyMMdd-HHmmss>" (the Env's wall clock; never replacing
    // anything), so its endpoints are not lost. Throws the FileError or JsonError of the first
    // step that fails.
    void save(const std::filesystem::path& url, const Env& env = Env::system()) const;

    // Endpoints that are enabled, whose URL passes the target checks and whose secret is
    // usable, in file order.
    std::vector<WebhookEndpoint> activeEndpoints(const WebhookSecretStore& secrets) const;

    bool operator==(const WebhookConfig&) const = default;
};

}  // namespace varn
