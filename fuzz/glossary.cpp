// One input = the bytes of a glossary document, read by the glossary file's rules (the parser
// of imports shares the decoder of `glossary.json`). Never fails: no value or the valid part.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "varn/core/LocalGlossaryStore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varn;
    const auto glossary = LocalGlossaryStore::parse(fuzzing::text(data, size));
    if (!glossary) return 0;
    // What was read can be exported and read back as the same glossary.
    const auto exported = LocalGlossaryStore::exportData(*glossary);
    if (exported && LocalGlossaryStore::parse(*exported) != glossary) fuzzing::fail();
    return 0;
}
