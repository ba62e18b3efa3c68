// One input = the bytes of one D-Bus message as the bus hands it to the keyring and power
// clients. A message that decodes must encode again (little-endian) and decode to a message
// with the same header fields and body signature.
#include <cstddef>
#include <cstdint>

#include "DBusWire.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varn;
    if (size >= dbus::kFixedHeaderBytes) static_cast<void>(dbus::messageLength(data));
    const auto message = dbus::decode(data, size);
    if (!message) return 0;
    dbus::WipingBuffer again;
    if (!dbus::encode(*message, again)) fuzzing::fail();
    const auto back = dbus::decode(again.data(), again.size());
    if (!back || back->type != message->type || back->serial != message->serial ||
        back->path != message->path || back->member != message->member ||
        back->interface != message->interface || back->errorName != message->errorName ||
        back->replySerial != message->replySerial ||
        dbus::bodySignature(back->body) != dbus::bodySignature(message->body))
        fuzzing::fail();
    return 0;
}
