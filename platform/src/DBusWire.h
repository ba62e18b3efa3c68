// The D-Bus wire format: a message's header fields and body in D-Bus's own marshalling
// (either byte order in, little-endian out), type signatures, and a byte buffer
// that wipes what it held, since bodies carry secrets. Pure functions over bytes; reading never
// trusts a length, an offset or a nesting depth it was given. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varn/platform/DBusValue.h"

namespace varn::dbus {

// The largest message either side exchanges here; replies of the services used are small.
inline constexpr std::size_t kMaxMessageBytes = 16u << 20;
// The fixed part of a header: byte order, type, flags, version, body length, serial, and the
// length of the header field array.
inline constexpr std::size_t kFixedHeaderBytes = 16;

enum class MessageType : std::uint8_t { methodCall = 1, methodReturn = 2, error = 3, signal = 4 };

// The flag that asks for no reply.
inline constexpr std::uint8_t kNoReplyExpected = 0x1;

struct Message {
    MessageType type = MessageType::methodCall;
    std::uint8_t flags = 0;
    std::uint32_t serial = 0;
    std::optional<std::uint32_t> replySerial;
    std::string path;
    std::string interface;
    std::string member;
    std::string errorName;
    std::string destination;
    std::string sender;
    std::vector<DBusValue> body;
};

// Bytes that are overwritten before their memory is released or moved.
class WipingBuffer {
public:
    WipingBuffer() = default;
    WipingBuffer(const WipingBuffer&) = delete;
    WipingBuffer& operator=(const WipingBuffer&) = delete;
    ~WipingBuffer();

    void append(const std::uint8_t* data, std::size_t size);
    void appendByte(std::uint8_t byte) { append(&byte, 1); }
    // Drops the first `count` bytes.
    void consume(std::size_t count);
    // Drops everything from `size` on.
    void truncate(std::size_t size);
    void clear();
    std::uint8_t* data() { return data_.data(); }
    const std::uint8_t* data() const { return data_.data(); }
    std::size_t size() const { return data_.size(); }

private:
    void reserveFor(std::size_t more);
    std::vector<std::uint8_t> data_;
};

// The length of one single complete type at the start of `signature`; 0 when there is none.
std::size_t singleTypeLength(std::string_view signature);
// Whether `signature` is a sequence of complete types of at most 255 bytes.
bool validSignature(std::string_view signature);
// The signature of a message body with these arguments.
std::string bodySignature(const std::vector<DBusValue>& arguments);

// Appends the message, little-endian; false (and nothing appended) when a value's content does
// not match its signature.
bool encode(const Message& message, WipingBuffer& out);
// The whole length of the message whose first kFixedHeaderBytes bytes are `header`, or no value
// when they cannot start a message of at most kMaxMessageBytes.
std::optional<std::size_t> messageLength(const std::uint8_t* header);
// Reads one whole message of exactly `size` bytes; no value when it is malformed.
std::optional<Message> decode(const std::uint8_t* data, std::size_t size);

}  // namespace varn::dbus
