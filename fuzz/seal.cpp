// One input = the bytes of a package's `profile.seal`, taken as far as the seal reader goes
// before it needs the journal key: decoded, its tag's Base64 read, its MAC message built.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "FuzzSupport.h"
#include "varn/clips/ClipJSONCoder.h"
#include "varn/clips/ClipProfileSeal.h"
#include "varn/platform/Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varn;
    try {
        const auto seal =
            ClipProfileSeal::Seal::fromJson(ClipJSONCoder::parse(fuzzing::text(data, size)));
        (void)base64::decode(seal.tag);
        (void)ClipProfileSeal::message(seal.id, seal.profile, seal.content);
    } catch (const std::exception&) {
        // The seal reader answers no seal for every error.
    }
    return 0;
}
