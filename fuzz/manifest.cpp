// One input = the bytes of a clip package's `manifest.json`, decoded as the store reads them.
// A manifest that decodes must encode again and decode to the same record, since the store
// rewrites manifests it has read (modify, update).
#include <cstddef>
#include <cstdint>
#include <exception>

#include "FuzzSupport.h"
#include "varn/clips/ClipJSONCoder.h"
#include "varn/clips/ClipManifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varn;
    std::optional<ClipManifest> manifest;
    try {
        manifest = ClipManifest::fromJson(ClipJSONCoder::parse(fuzzing::text(data, size)));
    } catch (const std::exception&) {
        // The store skips a package whose manifest does not decode, whatever the error.
        return 0;
    }
    const std::string written = ClipJSONCoder::encode(manifest->toJson());
    if (ClipManifest::fromJson(ClipJSONCoder::parse(written)) != *manifest) fuzzing::fail();
    return 0;
}
