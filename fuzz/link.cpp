// One input = the bytes of a package's `link.json` (the signed share link), taken as far as
// the store's link reader goes before it needs the journal key: decoded, its tag's Base64
// read, its MAC message built. A link that decodes must read back from its own JSON form.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>

#include "FuzzSupport.h"
#include "varn/clips/ClipJSONCoder.h"
#include "varn/clips/ClipStoredLink.h"
#include "varn/platform/Base64.h"

namespace {

constexpr std::string_view kClipID = "4D9C2F1A-8B3E-4C5D-9E6F-0A1B2C3D4E5F";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varn;
    std::optional<ClipStoredLink> stored;
    try {
        stored = ClipStoredLink::fromJson(ClipJSONCoder::parse(fuzzing::text(data, size)));
        (void)base64::decode(stored->tag);
        (void)ClipStoredLink::message(stored->link, kClipID);
    } catch (const std::exception&) {
        // The store reports every such error as an unreadable link.
        return 0;
    }
    const auto again =
        ClipStoredLink::fromJson(ClipJSONCoder::parse(ClipJSONCoder::encode(stored->toJson())));
    if (again.link != stored->link || again.tag != stored->tag) fuzzing::fail();
    return 0;
}
