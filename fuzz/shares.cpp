// One input = the bytes of the agent shares file (`agent-shares.json`), read through the store
// as the server reads it: every entry, and the state of each entry's meeting and of one more.
// Both readers never fail: a file that does not decode is no shares.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "varn/meetings/AgentShareStore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varn;
    const AgentShareStore store(
        fuzzing::ScratchFolder::write("agent-shares.json", fuzzing::text(data, size)));
    const std::vector<AgentShare> shares = store.all();
    std::vector<std::string_view> ids{"m1"};
    for (const AgentShare& share : shares)
        ids.push_back(share.meetingID);
    if (store.states(ids).size() != ids.size()) fuzzing::fail();
    return 0;
}
