// One input = the bytes of the webhook settings (`webhooks.json`), read as the dispatcher reads
// them at the start of each operation, then the endpoints' addresses judged by the target
// checks. Never fails: a file that does not decode strictly reads as the default.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "varn/webhooks/WebhookConfig.h"
#include "varn/webhooks/WebhookSecretStore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varn;
    const auto config = WebhookConfig::load(
        fuzzing::ScratchFolder::write("webhooks.json", fuzzing::text(data, size)));
    static const InMemoryWebhookSecretStore secrets;
    (void)config.activeEndpoints(secrets);
    return 0;
}
