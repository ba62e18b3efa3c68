// One input = a URL text, as the webhook target checks and the clip worker settings read it.
// Whatever parses writes back (text()) as a URL that parses again; with a host, to the same
// parts, so what decides on the host decides on the same one after a round trip.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "FuzzSupport.h"
#include "varn/platform/Url.h"

namespace {

bool sameParts(const varn::Url& a, const varn::Url& b) {
    return a.scheme == b.scheme && a.userInfo == b.userInfo && a.host == b.host &&
           a.port == b.port && a.path == b.path && a.query == b.query && a.fragment == b.fragment &&
           a.hostIsIPLiteral == b.hostIsIPLiteral;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varn;
    const std::optional<Url> url = Url::parse(fuzzing::text(data, size));
    if (!url) return 0;
    const std::optional<Url> again = Url::parse(url->text());
    if (!again) fuzzing::fail();
    if (url->host && !sameParts(*url, *again)) fuzzing::fail();
    return 0;
}
