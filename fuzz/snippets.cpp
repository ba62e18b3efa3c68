// One input = the bytes of the snippets file (`data/snippets.json`), decoded with the options
// of both its readers (the store importer and the agent server). Never fails.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "varn/agent/MCPSnippet.h"
#include "varn/core/SnippetsFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varn;
    const auto bytes = fuzzing::text(data, size);
    (void)SnippetsFile::decode(bytes, SnippetsFile::Options::importer());
    if (const auto entries = SnippetsFile::decode(bytes, SnippetsFile::Options::agent())) {
        // The agent server's withholding test runs over every snippet it serves.
        for (const auto& entry : *entries)
            (void)MCPSnippet::looksSensitive(entry.text);
    }
    return 0;
}
