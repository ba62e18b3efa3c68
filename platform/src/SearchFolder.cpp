#include "varn/platform/SearchFolder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "LatinScalars.h"
#include "varn/platform/Text.h"

namespace varn {

namespace {

constexpr std::string_view kSharpS = "\u00DF";

// The general folding, through ICU.
std::string foldAnyText(std::string_view text) {
    std::string out = text::foldCaseAndDiacritics(text::foldWidth(text));
    for (std::size_t at = out.find(kSharpS); at != std::string::npos;
         at = out.find(kSharpS, at + 2)) {
        out.replace(at, kSharpS.size(), "ss");
    }
    return out;
}

// The folding of one Latin scalar, small enough to copy with a fixed-size move.
struct LatinFold {
    static constexpr std::size_t kMaxBytes = 4;
    char bytes[kMaxBytes] = {};
    std::uint8_t length = 0;
    bool ascii = true;
    bool general = false;  // too long for the table: fold the whole text the general way
};

const std::array<LatinFold, LatinScalars::kEnd>& latinFolds() {
    static const std::array<LatinFold, LatinScalars::kEnd> table = [] {
        std::array<LatinFold, LatinScalars::kEnd> folds{};
        for (char32_t c = 0; c < LatinScalars::kEnd; ++c) {
            std::string scalar;
            text::appendUTF8(scalar, c);
            const std::string folded = foldAnyText(scalar);
            if (folded.size() > LatinFold::kMaxBytes) {
                folds[c].general = true;
                continue;
            }
            std::copy(folded.begin(), folded.end(), folds[c].bytes);
            folds[c].length = static_cast<std::uint8_t>(folded.size());
            folds[c].ascii = text::isAscii(folded);
        }
        return folds;
    }();
    return table;
}

// Lower-cases eight ASCII bytes at once: 0x80 marks each byte from 'A' to 'Z', shifted down to
// the 0x20 that makes it small. No byte carries into the next, as every byte is below 0x80.
std::uint64_t asciiLowercased8(std::uint64_t bytes) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    const std::uint64_t atLeastA = (bytes + (0x80 - 'A') * kOnes) & kHigh;
    const std::uint64_t aboveZ = (bytes + (0x80 - 'Z' - 1) * kOnes) & kHigh;
    return bytes | ((atLeastA & ~aboveZ) >> 2);
}

}  // namespace

std::string_view SearchFolder::fold(std::string_view text) {
    const auto& folds = latinFolds();
    // A Latin scalar takes one byte (ASCII) or two and folds to at most four bytes.
    const std::size_t room = 2 * text.size() + sizeof(std::uint64_t);
    if (storage_.size() < room) storage_.resize(room);
    char* write = storage_.data();
    const auto* read = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = read + text.size();
    ascii_ = true;
    while (read < end) {
        std::uint64_t eight;
        if (end - read >= 8 &&
            (std::memcpy(&eight, read, 8), (eight & 0x8080808080808080ULL) == 0)) {
            eight = asciiLowercased8(eight);
            std::memcpy(write, &eight, 8);
            read += 8;
            write += 8;
            continue;
        }
        const unsigned char lead = *read;
        if (lead < 0x80) {
            *write++ = (lead >= 'A' && lead <= 'Z') ? static_cast<char>(lead - 'A' + 'a')
                                                    : static_cast<char>(lead);
            ++read;
            continue;
        }
        const auto scalar = LatinScalars::twoByteScalar(read, end);
        if (!scalar || folds[*scalar].general) {
            storage_ = foldAnyText(text);
            ascii_ = text::isAscii(storage_);
            return storage_;
        }
        const LatinFold& fold = folds[*scalar];
        std::memcpy(write, fold.bytes, LatinFold::kMaxBytes);
        write += fold.length;
        ascii_ = ascii_ && fold.ascii;
        read += 2;
    }
    return std::string_view(storage_.data(), static_cast<std::size_t>(write - storage_.data()));
}

std::string SearchFolder::folded(std::string_view text) {
    SearchFolder folder;
    return std::string(folder.fold(text));
}

}  // namespace varn
