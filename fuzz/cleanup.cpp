// One input = the bytes of the pending-cleanup file (".pending-cleanup.json"), read as meeting
// cleanup reads it. A file that reads writes back as the same tasks; a file that does not
// read fails with JsonError only, and recording a task then fails and leaves it byte for byte
// as it was (it is never rewritten).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "varn/capture/PendingCleanupFile.h"
#include "varn/platform/Files.h"
#include "varn/platform/Json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varn;
    const std::string bytes(fuzzing::text(data, size));
    const PendingCleanupFile file(
        fuzzing::ScratchFolder::write(std::string(PendingCleanupFile::fileName), bytes));
    std::vector<PendingCleanupFile::Task> tasks;
    try {
        tasks = file.read();
    } catch (const JsonError&) {
        const PendingCleanupFile::Task task{.kind = PendingCleanupFile::Kind::delete_,
                                            .meetingID = "m1",
                                            .steps = {PendingCleanupFile::Step::audio}};
        if (file.record(task) || files::readRegularFile(file.url()) != bytes) fuzzing::fail();
        return 0;
    }
    bool written = false;
    file.withLock([&] { written = file.write(tasks); });
    if (!written || file.read() != tasks) fuzzing::fail();
    return 0;
}
