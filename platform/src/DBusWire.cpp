/*
 * Turns a Message into D-Bus bytes and back. encode gathers the header fields as ordinary
 * DBusValues, writes them and then the body through a WireWriter, and patches in the body length
 * once it is known. decode has messageLength check the fixed header, reads the field array with a
 * WireReader, and lets the signature found there drive the reading of the body. Both directions
 * recurse through values by their type signature, and typeEnd holds the grammar for those
 * signatures. WipingBuffer overwrites bytes before it drops them, also when it grows.
 */
#include "DBusWire.h"

#include <algorithm>
#include <cstring>

namespace varn::dbus {

namespace {

// Nesting of containers (arrays, structs, variants) a value may have; D-Bus allows 32 arrays
// and 32 structs.
constexpr int kMaxWireDepth = 64;
// The wire gives a signature's length one byte, so a longer one could not be written without
// cutting its length.
constexpr std::size_t kMaxSignatureBytes = 255;
constexpr std::uint8_t kProtocolVersion = 1;

// These numbers go on the wire as the first member of each (yv) entry, so they must not be
// renumbered. decode casts the byte it read to this type, and a code outside the list falls to its
// default case.
enum class HeaderField : std::uint8_t {
    path = 1,
    interface = 2,
    member = 3,
    errorName = 4,
    replySerial = 5,
    destination = 6,
    sender = 7,
    signature = 8,
    unixFds = 9,
};

// Alignment follows how a value begins. Strings and arrays open with a four-byte length, structs
// and dict entries start on 8, and 'g' and 'v' open with a single length byte, so they share the
// default of 1 with 'y'.
std::size_t wireAlignment(char code) {
    switch (code) {
        case 'n':
        case 'q':
            return 2;
        case 'b':
        case 'i':
        case 'u':
        case 'h':
        case 's':
        case 'o':
        case 'a':
            return 4;
        case 'x':
        case 't':
        case 'd':
        case '(':
        case '{':
            return 8;
        default:
            return 1;
    }
}

// A result of 0 means the type has no fixed width, which both value methods use to choose their
// branch. For the other codes the width equals wireAlignment, so the fixed methods can pad by it.
std::size_t fixedWidth(char code) {
    switch (code) {
        case 'y':
            return 1;
        case 'n':
        case 'q':
            return 2;
        case 'b':
        case 'i':
        case 'u':
        case 'h':
            return 4;
        case 'x':
        case 't':
        case 'd':
            return 8;
        default:
            return 0;
    }
}

// These are the types a dict entry may have as its key; a variant is not one of them.
bool isBasicCode(char code) {
    return fixedWidth(code) > 0 || code == 's' || code == 'o' || code == 'g';
}

// The end of the single complete type at `at`, or npos. A dict entry is a type only as an
// array's element (`inArray`).
std::size_t typeEnd(std::string_view signature, std::size_t at, int depth, bool inArray = false) {
    // The depth limit bounds the recursion for a signature such as a long run of 'a'. Running off
    // the end is how a lone "a" fails.
    if (at >= signature.size() || depth > kMaxWireDepth) return std::string_view::npos;
    const char code = signature[at];
    if (isBasicCode(code) || code == 'v') return at + 1;
    // An array is complete only together with its element: in "aai" the calls go from 0 to 1 to 2,
    // and the 'i' gives the end, 3.
    if (code == 'a') return typeEnd(signature, at + 1, depth + 1, true);
    if (code == '{') {
        // A basic key and one complete value.
        const std::size_t key = at + 1;
        if (!inArray || key >= signature.size() || !isBasicCode(signature[key]))
            return std::string_view::npos;
        // In "a{sv}" the brace is at 1, the key at 2 and the value type at 3. That type ends at 4,
        // where the closing brace must stand, so the entry ends at 5.
        const std::size_t value = typeEnd(signature, key + 1, depth + 1);
        if (value == std::string_view::npos || value >= signature.size() || signature[value] != '}')
            return std::string_view::npos;
        return value + 1;
    }
    if (code == '(') {
        std::size_t next = at + 1;
        // Without this test "()" would skip the loop below and pass as a type, but D-Bus has no
        // empty struct.
        if (next < signature.size() && signature[next] == ')') return std::string_view::npos;
        while (next < signature.size() && signature[next] != ')') {
            next = typeEnd(signature, next, depth + 1);
            if (next == std::string_view::npos) return next;
        }
        // The loop also stops when the signature runs out, so "(i" arrives here without its
        // bracket and is refused.
        return next < signature.size() ? next + 1 : std::string_view::npos;
    }
    return std::string_view::npos;
}

// The length of the type at the start of `signature` inside a container: a dict entry counts.
std::size_t elementTypeLength(std::string_view signature) {
    const std::size_t end = typeEnd(signature, 0, 0, true);
    return end == std::string_view::npos ? 0 : end;
}

// Appends values to a buffer that may already hold other bytes. Alignment counts from `base_`, so
// a message comes out the same wherever in the buffer it starts. The buffer is held by reference
// and must outlive the writer. When value() fails, what it wrote so far stays in the buffer, and
// encode removes it.
class WireWriter {
public:
    explicit WireWriter(WipingBuffer& out, std::size_t base) : out_(out), base_(base) {}

    // With a base of 10 and a size of 15, pad(4) sees an offset of 5 and adds three zeros, to
    // reach 8.
    void pad(std::size_t alignment) {
        while ((out_.size() - base_) % alignment != 0)
            out_.appendByte(0);
    }
    void raw(const void* data, std::size_t size) {
        out_.append(static_cast<const std::uint8_t*>(data), size);
    }
    void u8(std::uint8_t value) { out_.appendByte(value); }
    // Shifting puts the lowest byte first whatever the host's own order: 0x01020304 becomes 04 03
    // 02 01.
    void u32(std::uint32_t value) {
        pad(4);
        std::uint8_t bytes[4];
        for (int i = 0; i < 4; ++i)
            bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
        raw(bytes, 4);
    }
    // Takes the low `width` bytes, so a negative number kept in 64 bits shrinks correctly: -2 as
    // an 'n' is fe ff. The width must be between 1 and 8.
    void fixed(std::uint64_t value, std::size_t width) {
        pad(width);
        std::uint8_t bytes[8];
        for (std::size_t i = 0; i < width; ++i)
            bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
        raw(bytes, width);
    }
    // The length leaves out the closing zero: "ab" becomes 02 00 00 00 61 62 00.
    void text(std::string_view value) {
        u32(static_cast<std::uint32_t>(value.size()));
        raw(value.data(), value.size());
        u8(0);
    }
    void signature(std::string_view value) {
        u8(static_cast<std::uint8_t>(value.size()));
        raw(value.data(), value.size());
        u8(0);
    }
    // Reserves an array's length; the position to patch.
    std::size_t arrayStart() {
        // Padding has to come before the position is taken. Otherwise u32 would pad by itself and
        // `at` would point at the padding instead of the length.
        pad(4);
        const std::size_t at = out_.size();
        u32(0);
        return at;
    }
    // Works from an offset because appending may move the buffer, which would leave a pointer kept
    // since arrayStart dangling.
    void patchLength(std::size_t at, std::size_t length) {
        for (int i = 0; i < 4; ++i)
            out_.data()[at + static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(length >> (8 * i));
    }
    std::size_t size() const { return out_.size(); }

    // Writes one value as its own signature directs, with `depth` counting the containers around
    // it. A signature with more after its first type is refused: "ii" has a first type of length 1
    // but a size of 2.
    bool value(const DBusValue& value, int depth) {
        if (depth > kMaxWireDepth || elementTypeLength(value.signature) != value.signature.size())
            return false;
        const char code = value.kind();
        if (const std::size_t width = fixedWidth(code)) {
            fixed(value.number, width);
            return true;
        }
        switch (code) {
            case 's':
            case 'o':
                text(value.text);
                return true;
            case 'g':
                // Besides the grammar, this keeps the text within 255 bytes, so that its length
                // fits the single byte signature() writes.
                if (!validSignature(value.text)) return false;
                signature(value.text);
                return true;
            case 'v': {
                // A variant holds exactly one value, whose signature goes first because a reader
                // knows the type from nowhere else.
                if (value.items.size() != 1) return false;
                signature(value.items[0].signature);
                return this->value(value.items[0], depth + 1);
            }
            case 'a': {
                const std::string_view element = std::string_view(value.signature).substr(1);
                const std::size_t lengthAt = arrayStart();
                // This padding is written even for an empty array and is not part of its length,
                // so `start` is taken after it. With the length at 8, an array of structs pads
                // from 12 to 16 and an empty one still records 0.
                pad(wireAlignment(element.front()));
                const std::size_t start = size();
                if (element == "y") {
                    raw(value.bytes.data(), value.bytes.size());
                } else {
                    for (const auto& item : value.items) {
                        // Items carry no type of their own on the wire, so one that differs from
                        // the element type would be misread.
                        if (item.signature != element || !this->value(item, depth + 1))
                            return false;
                    }
                }
                patchLength(lengthAt, size() - start);
                return true;
            }
            case '(':
            case '{': {
                pad(8);
                std::size_t at = 1;
                for (const auto& item : value.items) {
                    // Walks the member types and the items in step. For "(su)" `at` goes from 1 to
                    // 2 to 3; a third item would meet the closing bracket, where the length is 0.
                    const std::size_t length = singleTypeLength(value.signature.substr(at));
                    if (length == 0 || value.signature.compare(at, length, item.signature) != 0)
                        return false;
                    if (!this->value(item, depth + 1)) return false;
                    at += length;
                }
                // With too few items `at` stops short of the closing bracket.
                return at == value.signature.size() - 1;
            }
            default:
                return false;
        }
    }

private:
    WipingBuffer& out_;
    std::size_t base_;
};

// Reads from bytes it does not own, and checks what is left before each read. Alignment counts
// from the start of its range, so that start must itself be aligned within the message. After a
// failure the position may lie in the middle of a value, so the reader is not to be used further.
class WireReader {
public:
    WireReader(const std::uint8_t* data, std::size_t size, bool bigEndian)
        : data_(data), size_(size), big_(bigEndian) {}

    std::size_t position() const { return at_; }
    bool skipPadding(std::size_t alignment) {
        while (at_ % alignment != 0) {
            // D-Bus requires padding to be zero, so any other byte makes the message malformed.
            if (at_ >= size_ || data_[at_] != 0) return false;
            ++at_;
        }
        return true;
    }
    bool fixed(std::size_t width, std::uint64_t& value) {
        // `at_` moves only after a check against `size_`, so this subtraction cannot wrap.
        if (!skipPadding(width) || size_ - at_ < width) return false;
        value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            // Big-endian input is taken from its last byte backwards: 00 00 01 02 gives 2 first,
            // then 1 shifted by 8, which is 258.
            const std::uint64_t byte = data_[at_ + (big_ ? width - 1 - i : i)];
            value |= byte << (8 * i);
        }
        at_ += width;
        return true;
    }
    bool text(std::string& value, bool shortLength) {
        std::uint64_t length = 0;
        if (!fixed(shortLength ? 1 : 4, length)) return false;
        // The extra byte is the closing zero, which the length does not count.
        if (size_ - at_ < length + 1 || data_[at_ + length] != 0) return false;
        const char* start = reinterpret_cast<const char*>(data_ + at_);
        // A zero inside the text is refused, since D-Bus strings may not hold one.
        if (std::memchr(start, 0, length) != nullptr) return false;
        value.assign(start, length);
        at_ += length + 1;
        return true;
    }

    // Fills `out` as the signature directs. The signature must be one complete type, as front()
    // needs at least one character, and `out` must be fresh because items are appended to it.
    bool value(std::string_view signature, DBusValue& out, int depth) {
        if (depth > kMaxWireDepth) return false;
        out.signature = std::string(signature);
        const char code = signature.front();
        // A negative 'n' arrives as 0xfffe and is widened to 0xfffffffffffffffe, still -2. An 'x'
        // fills all 64 bits already, and shifting by 64 would be undefined.
        if (const std::size_t width = fixedWidth(code)) {
            if (!fixed(width, out.number)) return false;
            // A boolean takes four bytes on the wire, but 0 and 1 are its only valid values.
            if (code == 'b' && out.number > 1) return false;
            // Signed kinds keep their sign in all 64 bits.
            if ((code == 'n' || code == 'i') && (out.number >> (8 * width - 1)) != 0)
                out.number |= ~std::uint64_t{0} << (8 * width);
            return true;
        }
        switch (code) {
            case 's':
            case 'o':
                return text(out.text, false);
            case 'g':
                return text(out.text, true) && validSignature(out.text);
            case 'v': {
                std::string inner;
                // The text must be exactly one type, so "ii" is refused; this also gives the
                // recursive call the non-empty signature it needs.
                if (!text(inner, true) || inner.empty() || singleTypeLength(inner) != inner.size())
                    return false;
                out.items.emplace_back();
                return value(inner, out.items.back(), depth + 1);
            }
            case 'a': {
                std::uint64_t length = 0;
                if (!fixed(4, length) || length > kMaxMessageBytes) return false;
                const std::string_view element = signature.substr(1);
                // Matches the writer: the padding is present even when the array is empty, and the
                // length does not include it.
                if (!skipPadding(wireAlignment(element.front()))) return false;
                if (size_ - at_ < length) return false;
                const std::size_t end = at_ + length;
                if (element == "y") {
                    out.bytes.assign(data_ + at_, data_ + end);
                    at_ = end;
                    return true;
                }
                // Each type takes at least one byte, so the loop ends and the number of items
                // cannot exceed the array's length in bytes.
                while (at_ < end) {
                    out.items.emplace_back();
                    if (!value(element, out.items.back(), depth + 1)) return false;
                }
                // An element may run past `end` and still lie within the data. An array of 'u'
                // with length 6 reads two elements, stops at 8 and is refused.
                return at_ == end;
            }
            case '(':
            case '{': {
                if (!skipPadding(8)) return false;
                std::size_t at = 1;
                // The bounds leave out the two brackets; a struct and a dict entry look alike on
                // the wire.
                while (at < signature.size() - 1) {
                    const std::size_t length = singleTypeLength(signature.substr(at));
                    if (length == 0) return false;
                    out.items.emplace_back();
                    if (!value(signature.substr(at, length), out.items.back(), depth + 1))
                        return false;
                    at += length;
                }
                return true;
            }
            default:
                return false;
        }
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    bool big_;
    std::size_t at_ = 0;
};

DBusValue headerField(HeaderField code, DBusValue value) {
    return DBusValue::structure(
        {DBusValue::byte(static_cast<std::uint8_t>(code)), DBusValue::variant(std::move(value))});
}

// Paths, strings and signatures all keep their content in `text`, so the kind is what tells them
// apart. On a mismatch `into` keeps its old value.
bool textFieldOf(const DBusValue& field, char kind, std::string& into) {
    if (field.kind() != kind) return false;
    into = field.text;
    return true;
}

}  // namespace

WipingBuffer::~WipingBuffer() {
    clear();
}

// Growth is done by hand because a vector that reallocates frees its old block with the bytes
// still in it. With 7 bytes in a capacity of 8 and 4 more to come, it reserves the larger of 16
// and 11. After the swap, `larger` frees the wiped block.
void WipingBuffer::reserveFor(std::size_t more) {
    if (data_.capacity() - data_.size() >= more) return;
    std::vector<std::uint8_t> larger;
    larger.reserve(std::max(data_.capacity() * 2, data_.size() + more));
    larger.assign(data_.begin(), data_.end());
    wipe(data_.data(), data_.size());
    data_.swap(larger);
}

// Reserving first means the insert does not reallocate. `data` must not point into this buffer,
// because growing wipes the old block before the insert reads from it.
void WipingBuffer::append(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    reserveFor(size);
    data_.insert(data_.end(), data, data + size);
}

// Consuming 4 of 10 bytes moves the last 6 to the front. Positions 6 to 9 then still hold old
// copies, and shrinking the vector would leave them in memory, so they are wiped first.
void WipingBuffer::consume(std::size_t count) {
    count = std::min(count, data_.size());
    std::memmove(data_.data(), data_.data() + count, data_.size() - count);
    wipe(data_.data() + data_.size() - count, count);
    data_.resize(data_.size() - count);
}

void WipingBuffer::truncate(std::size_t size) {
    if (size >= data_.size()) return;
    wipe(data_.data() + size, data_.size() - size);
    data_.resize(size);
}

void WipingBuffer::clear() {
    wipe(data_.data(), data_.size());
    data_.clear();
}

// Starts outside any array, so a bare "{sv}" gives 0, while "a{sv}i" gives 5.
std::size_t singleTypeLength(std::string_view signature) {
    const std::size_t end = typeEnd(signature, 0, 0);
    return end == std::string_view::npos ? 0 : end;
}

// An empty signature is valid, as for a body without arguments. "sa{sv}" is taken off in steps of
// 1 and 5.
bool validSignature(std::string_view signature) {
    if (signature.size() > kMaxSignatureBytes) return false;
    while (!signature.empty()) {
        const std::size_t length = singleTypeLength(signature);
        if (length == 0) return false;
        signature.remove_prefix(length);
    }
    return true;
}

std::string bodySignature(const std::vector<DBusValue>& arguments) {
    std::string signature;
    for (const auto& argument : arguments)
        signature += argument.signature;
    return signature;
}

// Leaves `sender` out of the header, because on a message bus the daemon fills it in.
bool encode(const Message& message, WipingBuffer& out) {
    const std::size_t start = out.size();
    WireWriter writer(out, start);
    std::vector<DBusValue> fields;
    if (!message.path.empty())
        fields.push_back(headerField(HeaderField::path, DBusValue::objectPath(message.path)));
    if (!message.interface.empty())
        fields.push_back(headerField(HeaderField::interface, DBusValue::string(message.interface)));
    if (!message.member.empty())
        fields.push_back(headerField(HeaderField::member, DBusValue::string(message.member)));
    if (!message.errorName.empty())
        fields.push_back(headerField(HeaderField::errorName, DBusValue::string(message.errorName)));
    if (message.replySerial)
        fields.push_back(
            headerField(HeaderField::replySerial, DBusValue::uint32(*message.replySerial)));
    if (!message.destination.empty())
        fields.push_back(
            headerField(HeaderField::destination, DBusValue::string(message.destination)));
    const std::string signature = bodySignature(message.body);
    // Nothing has been written yet, so this return needs no truncate.
    if (!validSignature(signature)) return false;
    if (!signature.empty()) {
        fields.push_back(headerField(HeaderField::signature, DBusValue::signatureOf(signature)));
    }

    // The fixed part is four single bytes and two numbers, 12 in all. The field array's length
    // follows at 12, so the fields begin at 16, already aligned to 8.
    writer.u8('l');
    writer.u8(static_cast<std::uint8_t>(message.type));
    writer.u8(message.flags);
    writer.u8(kProtocolVersion);
    const std::size_t bodyLengthAt = writer.size();
    writer.u32(0);
    writer.u32(message.serial);
    // The result is kept rather than returned at once, so that a failure here or in the body
    // reaches the truncate below.
    bool written = writer.value(DBusValue::array("(yv)", std::move(fields)), 0);
    // The header ends on a multiple of 8 even when there is no body, and this padding is not
    // counted in the body length.
    writer.pad(8);
    const std::size_t bodyStart = writer.size();
    WireWriter body(out, bodyStart);
    for (const auto& argument : message.body) {
        if (!written) break;
        written = body.value(argument, 0);
    }
    const std::size_t bodyLength = out.size() - bodyStart;
    if (!written || out.size() - start > kMaxMessageBytes) {
        out.truncate(start);  // nothing half-written stays behind
        return false;
    }
    writer.patchLength(bodyLengthAt, bodyLength);
    return true;
}

// There is no size parameter, so the caller must have kFixedHeaderBytes readable bytes at
// `header`.
std::optional<std::size_t> messageLength(const std::uint8_t* header) {
    const bool big = header[0] == 'B';
    if ((header[0] != 'l' && !big) || header[3] != kProtocolVersion) return std::nullopt;
    WireReader reader(header, kFixedHeaderBytes, big);
    std::uint64_t bodyLength = 0;
    std::uint64_t serial = 0;
    std::uint64_t fieldsLength = 0;
    std::uint64_t skipped = 0;
    if (!reader.fixed(4, skipped) || !reader.fixed(4, bodyLength) || !reader.fixed(4, serial) ||
        !reader.fixed(4, fieldsLength))
        return std::nullopt;
    if (bodyLength > kMaxMessageBytes || fieldsLength > kMaxMessageBytes) return std::nullopt;
    // Rounds the header up to a multiple of 8, as encode pads it: 109 bytes of fields make 125,
    // and 132 / 8 * 8 gives 128.
    const std::uint64_t headerLength = (kFixedHeaderBytes + fieldsLength + 7) / 8 * 8;
    const std::uint64_t total = headerLength + bodyLength;
    if (total > kMaxMessageBytes) return std::nullopt;
    return static_cast<std::size_t>(total);
}

std::optional<Message> decode(const std::uint8_t* data, std::size_t size) {
    if (size < kFixedHeaderBytes) return std::nullopt;
    const auto length = messageLength(data);
    if (!length || *length != size) return std::nullopt;
    const bool big = data[0] == 'B';
    Message message;
    const std::uint8_t type = data[1];
    if (type < 1 || type > 4) return std::nullopt;
    message.type = static_cast<MessageType>(type);
    message.flags = data[2];

    WireReader header(data, size, big);
    std::uint64_t skipped = 0;
    std::uint64_t bodyLength = 0;
    std::uint64_t serial = 0;
    if (!header.fixed(4, skipped) || !header.fixed(4, bodyLength) || !header.fixed(4, serial))
        return std::nullopt;
    // D-Bus does not allow 0 as a serial.
    if (serial == 0) return std::nullopt;
    message.serial = static_cast<std::uint32_t>(serial);
    DBusValue fields;
    if (!header.value("a(yv)", fields, 0)) return std::nullopt;
    // The position is now the start of the body, and the bytes left must match the length the
    // header stated.
    if (!header.skipPadding(8) || size - header.position() != bodyLength) return std::nullopt;

    std::string signature;
    for (const auto& field : fields.items) {
        // Indexing is sound because reading as "a(yv)" gave each field a byte and a variant with
        // one item.
        const DBusValue& value = field.items[1].items[0];
        bool ok = true;
        switch (static_cast<HeaderField>(field.items[0].number)) {
            case HeaderField::path:
                ok = textFieldOf(value, 'o', message.path);
                break;
            case HeaderField::interface:
                ok = textFieldOf(value, 's', message.interface);
                break;
            case HeaderField::member:
                ok = textFieldOf(value, 's', message.member);
                break;
            case HeaderField::errorName:
                ok = textFieldOf(value, 's', message.errorName);
                break;
            case HeaderField::replySerial:
                ok = value.kind() == 'u';
                message.replySerial = static_cast<std::uint32_t>(value.number);
                break;
            case HeaderField::destination:
                ok = textFieldOf(value, 's', message.destination);
                break;
            case HeaderField::sender:
                ok = textFieldOf(value, 's', message.sender);
                break;
            case HeaderField::signature:
                ok = textFieldOf(value, 'g', signature);
                break;
            case HeaderField::unixFds:
            default:
                // Descriptors are never negotiated; unknown fields are skipped, as D-Bus
                // peers must.
                break;
        }
        if (!ok) return std::nullopt;
    }

    // The body starts on a multiple of 8, so counting alignment afresh from here gives the same
    // padding as counting from the message's start.
    WireReader body(data + header.position(), static_cast<std::size_t>(bodyLength), big);
    std::string_view rest = signature;
    while (!rest.empty()) {
        const std::size_t one = singleTypeLength(rest);
        if (one == 0) return std::nullopt;
        message.body.emplace_back();
        if (!body.value(rest.substr(0, one), message.body.back(), 0)) return std::nullopt;
        rest.remove_prefix(one);
    }
    // Bytes left over mean that body and signature disagree. Without a signature field, only an
    // empty body passes.
    if (body.position() != bodyLength) return std::nullopt;
    return message;
}

}  // namespace varn::dbus
