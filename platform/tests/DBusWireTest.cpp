// The D-Bus wire format: what is written reads back the same, a big-endian peer's message reads,
// and damaged messages read as nothing.
#include "DBusWire.h"

#include <gtest/gtest.h>

#include <cstring>

namespace varn::dbus {
namespace {

// Builds the message that the round-trip and damage tests share. The round-trip test reads the
// body by position, 0 for the property dictionary up to 7 for the empty array of object paths, so
// a value added in the middle shifts its checks.
Message everyKind() {
    Message message;
    message.type = MessageType::methodCall;
    message.serial = 7;
    message.destination = "org.freedesktop.secrets";
    message.path = "/org/freedesktop/secrets/collection/login";
    message.interface = "org.freedesktop.Secret.Collection";
    message.member = "CreateItem";
    // The zeros at the start and end show that byte arrays are carried by their length and do not
    // stop at a zero.
    const std::uint8_t secret[] = {0, 1, 2, 0xff, 0};
    DBusValue signedInt;
    signedInt.signature = "i";
    // Numbers share one unsigned 64-bit field, so -5 is stored sign-extended. The wire carries
    // just 32 bits of it, and the reader has to extend the sign again for the cast back to give
    // -5.
    signedInt.number = static_cast<std::uint64_t>(-5);
    DBusValue wide;
    wide.signature = "t";
    // Eight different bytes, so that swapped or lost bytes would show in the comparison.
    wide.number = 0x0102030405060708ULL;
    message.body = {
        DBusValue::array("{sv}",
                         {DBusValue::dictEntry(DBusValue::string("Label"),
                                               DBusValue::variant(DBusValue::string("Varn"))),
                          DBusValue::dictEntry(DBusValue::string("Attributes"),
                                               DBusValue::variant(DBusValue::stringDictionary(
                                                   {{"service", "s"}, {"account", "a"}})))}),
        DBusValue::structure({DBusValue::objectPath("/s/1"), DBusValue::byteArray(nullptr, 0),
                              DBusValue::byteArray(secret, sizeof secret),
                              DBusValue::string("application/octet-stream")}),
        DBusValue::boolean(true),
        DBusValue::byte(9),
        signedInt,
        wide,
        DBusValue::signatureOf("a{ss}"),
        DBusValue::array("o", {}),
    };
    return message;
}

TEST(DBusWire, WhatIsWrittenReadsBackTheSame) {
    WipingBuffer bytes;
    ASSERT_TRUE(encode(everyKind(), bytes));
    // The length worked out from the header has to equal what was written; a reader relies on it
    // to know how many bytes to wait for.
    ASSERT_EQ(messageLength(bytes.data()), bytes.size());
    const auto read = decode(bytes.data(), bytes.size());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->serial, 7u);
    EXPECT_EQ(read->member, "CreateItem");
    EXPECT_EQ(read->path, "/org/freedesktop/secrets/collection/login");
    EXPECT_EQ(bodySignature(read->body), "a{sv}(oayays)byitgao");
    // From the outside in: the dictionary, its second entry "Attributes", that entry's value, and
    // then what the variant holds.
    const auto& attributes = read->body[0].items[1].items[1].unwrapped();
    EXPECT_EQ(attributes.signature, "a{ss}");
    // "service" was given first, yet "account" comes first: the entries do not keep the order in
    // which they were written down.
    EXPECT_EQ(attributes.items[0].items[0].text, "account");
    EXPECT_EQ(read->body[1].items[2].bytes, (Bytes{0, 1, 2, 0xff, 0}));
    EXPECT_EQ(read->body[2].number, 1u);
    EXPECT_EQ(static_cast<std::int64_t>(read->body[4].number), -5);
    EXPECT_EQ(read->body[5].number, 0x0102030405060708ULL);
    EXPECT_EQ(read->body[6].text, "a{ss}");
    EXPECT_TRUE(read->body[7].items.empty());
}

// The lengths must agree with the bytes if this message is edited. The fields take 8 + 7 = 15
// bytes, and one byte of padding brings the header to 32, a multiple of 8. The body is 9 bytes: 4
// for the string's length, 4 for ":1.9" and the closing zero, 41 bytes in all.
TEST(DBusWire, ABigEndianPeersReplyReads) {
    // A method return to serial 3 with one string ":1.9", written big-endian by hand.
    const std::uint8_t message[] = {'B', 2, 1,   1, 0,   0,   0,   9,   0,
                                    0,   0, 5,   0, 0,   0,   15,      // header, fields 15 bytes
                                    5,   1, 'u', 0, 0,   0,   0,   3,  // reply serial 3
                                    8,   1, 'g', 0, 1,   's', 0,   0,  // signature "s", padded
                                    0,   0, 0,   4, ':', '1', '.', '9', 0};  // body
    const auto read = decode(message, sizeof message);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->type, MessageType::methodReturn);
    EXPECT_EQ(read->replySerial, 3u);
    EXPECT_EQ(read->serial, 5u);
    ASSERT_EQ(read->body.size(), 1u);
    EXPECT_EQ(read->body[0].text, ":1.9");
}

TEST(DBusWire, DamagedMessagesReadAsNothing) {
    WipingBuffer bytes;
    ASSERT_TRUE(encode(everyKind(), bytes));
    const std::vector<std::uint8_t> whole(bytes.data(), bytes.data() + bytes.size());
    // Cut short anywhere, or with any byte of the fixed header made impossible.
    for (std::size_t size = 0; size < whole.size(); size += 7)
        EXPECT_FALSE(decode(whole.data(), size)) << size;
    struct Change {
        std::size_t at;
        std::uint8_t value;
    };
    // One fault per copy: a byte-order mark that is neither 'l' nor 'B', an unknown message type,
    // protocol version 2, and a serial whose low byte goes from 7 to 0, a serial that D-Bus
    // forbids.
    for (const Change change : {Change{0, 'x'}, Change{1, 9}, Change{3, 2}, Change{8, 0}}) {
        auto damaged = whole;
        damaged[change.at] = change.value;
        EXPECT_FALSE(decode(damaged.data(), damaged.size())) << change.at;
    }
    // A length that claims more than any message may hold.
    auto huge = whole;
    // Bytes 4 to 7 hold the body length. With all four at 0xff it reads as 4294967295 in either
    // byte order, far beyond the 128 MiB that D-Bus allows for a message.
    huge[4] = huge[5] = huge[6] = huge[7] = 0xff;
    EXPECT_FALSE(messageLength(huge.data()));
}

TEST(DBusWire, SignaturesAreCheckedWholly) {
    // A signature may hold several complete types in a row, as "ao(ao)" does, and containers may
    // nest.
    for (const char* good : {"", "s", "a{sv}", "(oayays)", "aa{s(iv)}", "ao(ao)"})
        EXPECT_TRUE(validSignature(good)) << good;
    // In turn: a dictionary entry outside an array, an array without an element type, an empty
    // structure, an unclosed one, a key that is not a basic type, three types in an entry, an
    // unknown code, and an entry without a value.
    for (const char* bad : {"{ss}", "a", "()", "(s", "a{vs}", "a{sss}", "z", "a{s}"})
        EXPECT_FALSE(validSignature(bad)) << bad;
    // The length of a signature travels in one byte, so 255 is the longest and 256 is one too
    // many.
    EXPECT_FALSE(validSignature(std::string(256, 'y')));
    EXPECT_FALSE(validSignature(std::string(70, 'a') + "y"));  // nested too deep
    // A value whose content does not match its signature is not written.
    DBusValue wrong = DBusValue::array("s", {DBusValue::uint32(1)});
    Message message;
    // A serial other than 0 leaves the mismatched body, a number in an array of strings, as the
    // reason for the refusal.
    message.serial = 1;
    message.body = {wrong};
    WipingBuffer out;
    EXPECT_FALSE(encode(message, out));
    // A refused message leaves no half-written bytes behind that a caller might send.
    EXPECT_EQ(out.size(), 0u);
}

}  // namespace
}  // namespace varn::dbus
