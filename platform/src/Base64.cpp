/*
 * Converts bytes to padded Base64 text and back. Decoding is strict: the length must be a multiple
 * of four, padding may stand only at the end, and unused bits must be zero, so each byte sequence
 * has exactly one accepted text. Both directions handle whole groups first and the short last
 * group separately.
 */
#include "varn/platform/Base64.h"

#include <array>

namespace varn::base64 {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Has bits above the six of a digit, so it stays visible when several digits are ORed together.
// "=" maps to it too, which rejects padding in the wrong place.
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> makeDecodeTable() {
    std::array<std::uint8_t, 256> table{};
    for (auto& entry : table)
        entry = kInvalid;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    return table;
}
constexpr std::array<std::uint8_t, 256> kDecode = makeDecodeTable();

std::uint8_t sextet(char c) {
    return kDecode[static_cast<unsigned char>(c)];
}

}  // namespace

std::string encode(const std::uint8_t* data, std::size_t size) {
    std::string out;
    // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.resize((size + 2) / 3 * 4);
    char* o = out.data();
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        // Three bytes become one 24-bit number, cut into four sextets: "Man" is 0x4D616E, giving
        // 19, 22, 5, 46, or "TWFu".
        const std::uint32_t n = static_cast<std::uint32_t>(data[i]) << 16 |
                                static_cast<std::uint32_t>(data[i + 1]) << 8 | data[i + 2];
        *o++ = kAlphabet[n >> 18];
        *o++ = kAlphabet[(n >> 12) & 0x3F];
        *o++ = kAlphabet[(n >> 6) & 0x3F];
        *o++ = kAlphabet[n & 0x3F];
    }
    const std::size_t rest = size - i;
    if (rest > 0) {
        // Missing bytes count as zero bits and "=" fills the group: "M" gives "TQ==".
        std::uint32_t n = static_cast<std::uint32_t>(data[i]) << 16;
        if (rest == 2) n |= static_cast<std::uint32_t>(data[i + 1]) << 8;
        *o++ = kAlphabet[n >> 18];
        *o++ = kAlphabet[(n >> 12) & 0x3F];
        *o++ = rest == 2 ? kAlphabet[(n >> 6) & 0x3F] : '=';
        *o++ = '=';
    }
    return out;
}

std::optional<Bytes> decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    Bytes out;
    if (text.empty()) return out;
    std::size_t padding = 0;
    // The text has at least four characters here, so looking at the last but one is in range.
    if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    out.reserve(text.size() / 4 * 3 - padding);
    // A padded last group is left out of the loop, which would reject its "=".
    const std::size_t fullEnd = text.size() - (padding > 0 ? 4 : 0);
    for (std::size_t i = 0; i < fullEnd; i += 4) {
        const std::uint8_t a = sextet(text[i]), b = sextet(text[i + 1]), c = sextet(text[i + 2]),
                           d = sextet(text[i + 3]);
        if ((a | b | c | d) > 63) return std::nullopt;  // any digit outside the alphabet
        const std::uint32_t n = static_cast<std::uint32_t>(a) << 18 |
                                static_cast<std::uint32_t>(b) << 12 |
                                static_cast<std::uint32_t>(c) << 6 | d;
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(n));
    }
    if (padding > 0) {
        const std::string_view last = text.substr(fullEnd);
        // With "TQ==" the digits are 19 and 16, and 19 << 2 | 16 >> 4 is 77, "M". "TR==" fails
        // because the low bits of 17 are not zero.
        const std::uint8_t a = sextet(last[0]), b = sextet(last[1]);
        if ((a | b) > 63) return std::nullopt;
        if (padding == 2) {
            // One byte: the low four bits of the second digit are unused and must be zero.
            if ((b & 0x0F) != 0) return std::nullopt;
            out.push_back(static_cast<std::uint8_t>(a << 2 | b >> 4));
        } else {
            const std::uint8_t c = sextet(last[2]);
            if (c > 63 || (c & 0x03) != 0) return std::nullopt;  // unused bits must be zero
            out.push_back(static_cast<std::uint8_t>(a << 2 | b >> 4));
            out.push_back(static_cast<std::uint8_t>((b & 0x0F) << 4 | c >> 2));
        }
    }
    return out;
}

}  // namespace varn::base64
