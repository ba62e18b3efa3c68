// One input = the bytes of a meeting file. Read three ways, as the archive reads its folder:
// as a legacy `<id>.json` (plain JSON, refused when it holds sealed bytes), as the sealed blob
// of a `<id>.sealed` (the cipher must refuse it cleanly, the tag cannot be forged), and sealed
// by this target so that the decoder behind the cipher sees every input too. A meeting that
// decodes must encode again to the same text, since the archive saves meetings it has read
// (recovery, migration, profile changes).
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "FuzzSupport.h"
#include "varn/core/JournalCipher.h"
#include "varn/core/JournalKeyStore.h"
#include "varn/meetings/MeetingArchive.h"
#include "varn/platform/Bytes.h"

namespace {

constexpr std::string_view kID = "fuzz-meeting";

const varn::JournalCipher& cipher() {
    static const varn::JournalCipher instance(std::make_shared<varn::InMemoryJournalKey>(
        varn::SecretBytes(varn::Bytes(varn::KeychainJournalKey::kKeyBytes, 0x5A))));
    return instance;
}

std::optional<std::string> decoded(std::string_view plaintext) {
    try {
        return varn::MeetingArchive::encoder().encode(
            varn::MeetingArchive::decoder().decodeMeeting(plaintext));
    } catch (const std::exception&) {
        // The archive lists such a file as unreadable.
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varn;
    const std::string_view bytes = fuzzing::text(data, size);

    try {
        (void)cipher().open(bytes, kID);
    } catch (const JournalCipher::Failure&) {
    }

    // An empty plaintext seals to 32 bytes, which by design do not count as sealed.
    if (!bytes.empty() && toString(cipher().open(cipher().seal(bytes, kID), kID)) != bytes)
        fuzzing::fail();

    if (JournalCipher::isSealed(bytes)) return 0;
    const auto written = decoded(bytes);
    if (written && decoded(*written) != written) fuzzing::fail();
    return 0;
}
