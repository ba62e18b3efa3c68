/*
 * Works on UTF-8 text at three levels: bytes, Unicode scalars and grapheme clusters, with number
 * formatting and parsing at the end. Scalar loops go through decodeScalar(), which turns
 * ill-formed bytes into U+FFFD and moves on by at least one byte, so they end on broken input too.
 * Cluster functions build on the offsets from graphemeBoundaries(). Normalization, case mapping
 * and character properties come from ICU, with shortcuts for ASCII that give the same answer
 * without a conversion to UTF-16. Functions that return a string_view point into the caller's
 * text.
 */
#include "varn/platform/Text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>

#include "ReplacementCharacter.h"

namespace varn::text {

namespace {

// Decodes one scalar at `i`; returns the number of bytes consumed. An ill-formed sequence
// yields U+FFFD and consumes its maximal subpart (at least one byte).
std::size_t decodeScalar(std::string_view s, std::size_t i, char32_t& out) {
    // The caller must make sure that i is less than s.size(), as the first byte is read unchecked.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    std::size_t need = 0;
    char32_t cp = 0;
    // The range allowed for the next byte. Some lead bytes narrow it for the second byte only.
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII; they fall to
    // the last branch as ill-formed.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        // After E0 a second byte below A0 would be an overlong form, and after ED one above 9F
        // would encode a surrogate.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        // After F0 a second byte below 90 would be an overlong form, and after F4 one above 8F
        // would pass U+10FFFF.
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        out = kReplacementCharacter;
        return 1;
    }
    std::size_t k = 1;
    for (; k <= need; ++k) {
        if (i + k >= s.size()) break;
        const unsigned char b = byte(i + k);
        if (b < lo || b > hi) break;
        // Later continuation bytes have the full range again. For E2 82 AC, cp goes from 0x2 to
        // 0x82 to 0x20AC.
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Stopped early: k is the number of bytes that fitted so far. E2 82 followed by 'A' consumes
    // two bytes, and 'A' is decoded on its own next.
    if (k <= need) {
        out = kReplacementCharacter;
        return k;
    }
    out = cp;
    return need + 1;
}

// ICU puts U+FFFD in place of ill-formed bytes here, so the result no longer shows whether the
// input was valid.
icu::UnicodeString toUnicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string fromUnicode(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The instance is a singleton that ICU owns, so it is kept by pointer and must not be deleted. The
// status matters only in the first call, which sets the static.
const icu::Normalizer2& nfcNormalizer() {
    UErrorCode status = U_ZERO_ERROR;
    static const icu::Normalizer2* instance = icu::Normalizer2::getNFCInstance(status);
    return *instance;
}

const icu::Normalizer2& nfdNormalizer() {
    UErrorCode status = U_ZERO_ERROR;
    static const icu::Normalizer2* instance = icu::Normalizer2::getNFDInstance(status);
    return *instance;
}

// One character break iterator per thread: creating one loads rules, cloning is cheap.
icu::BreakIterator* characterIterator() {
    // An iterator holds the text it walks, so threads must not share one. It is null when ICU
    // could not create it, and callers have to check for that.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return it;
    }();
    return iterator.get();
}

int8_t category(char32_t c) {
    return u_charType(static_cast<UChar32>(c));
}

// The predicate names what stays: trimming on each side stops at the first scalar for which keep
// returns true. The result is a view into text, empty when nothing is kept.
template <typename Pred>
std::string_view trimWith(std::string_view text, Pred keep) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t c;
        std::size_t n = decodeScalar(text, begin, c);
        if (keep(c)) break;
        begin += n;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the previous scalar.
        std::size_t start = end - 1;
        // Goes back over continuation bytes, at most to a length of four bytes, the longest a
        // scalar can have, and not past begin.
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
               end - start < 4) {
            --start;
        }
        char32_t c;
        std::size_t n = decodeScalar(text, start, c);
        // In 'A' followed by a stray 80 the step back lands on 'A', whose one byte does not reach
        // end. Without this case the stray byte would be trimmed or kept along with 'A'.
        if (start + n != end) {  // ill-formed tail: treat the last byte alone
            start = end - 1;
            c = kReplacementCharacter;
        }
        if (keep(c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace

bool isValidUTF8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t c;
        std::size_t n = decodeScalar(text, i, c);
        // The decoder gives the same value for an error and for a real U+FFFD, so the bytes must
        // decide. Length alone would not do: F0 9F 98 without its fourth byte also consumes three.
        if (c == kReplacementCharacter) {
            // A literal U+FFFD is three bytes EF BF BD; anything shorter was ill-formed.
            if (n != 3 || text.compare(i, 3, "\xEF\xBF\xBD") != 0) return false;
        }
        i += n;
    }
    return true;
}

// Valid text comes back unchanged. Otherwise each ill-formed sequence, not each byte, becomes one
// U+FFFD, which may make the text longer: a lone FF turns into three bytes.
std::string repairUTF8(std::string_view text) {
    if (isValidUTF8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        std::size_t n = decodeScalar(text, i, c);
        appendUTF8(out, c);
        i += n;
    }
    return out;
}

std::u32string toScalars(std::string_view text) {
    std::u32string out;
    // No scalar takes less than one byte, so this is enough room for the whole text.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        i += decodeScalar(text, i, c);
        out.push_back(c);
    }
    return out;
}

void appendUTF8(std::string& out, char32_t c) {
    // Values that are no scalars are replaced, so what is appended is well-formed UTF-8 whatever
    // the caller passes.
    if (c > 0x10FFFF || isSurrogate(c)) c = kReplacementCharacter;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        // The lead byte takes the bits above the lowest six, each following byte six more: 0xE9
        // becomes C3 A9.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string fromScalars(std::u32string_view scalars) {
    std::string out;
    out.reserve(scalars.size());
    for (char32_t c : scalars)
        appendUTF8(out, c);
    return out;
}

std::size_t scalarCount(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        i += decodeScalar(text, i, c);
        ++count;
    }
    return count;
}

std::size_t utf16Length(std::string_view text) {
    return utf16Offset(text, text.size());
}

// A byte offset inside a scalar counts that scalar in full, because decoding reads on in the whole
// text. In 'a', an emoji of four bytes and 'b', the byte offsets 3 and 5 both give 3.
std::size_t utf16Offset(std::string_view text, std::size_t byteOffset) {
    byteOffset = std::min(byteOffset, text.size());
    std::size_t units = 0;
    for (std::size_t i = 0; i < byteOffset;) {
        char32_t c;
        i += decodeScalar(text, i, c);
        units += c >= 0x10000 ? 2 : 1;
    }
    return units;
}

// The inverse of utf16Offset() at scalar boundaries. An offset between the two halves of a
// surrogate pair goes back to the start of its scalar: with a four-byte emoji after 'a', offset 2
// gives byte 1 and offset 3 gives byte 5. Offsets past the end give text.size().
std::size_t byteOffsetOfUtf16(std::string_view text, std::size_t offset) {
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c;
        std::size_t n = decodeScalar(text, i, c);
        std::size_t width = c >= 0x10000 ? 2 : 1;
        if (units + width > offset) break;
        units += width;
        i += n;
    }
    return i;
}

namespace {
// Cluster boundaries of well-formed UTF-8, as byte offsets.
std::vector<std::size_t> icuBoundaries(std::string_view text) {
    std::vector<std::size_t> bounds;
    UErrorCode status = U_ZERO_ERROR;
    // ICU reports positions in a UTF-8 UText as byte offsets, so the boundaries need no mapping
    // back from UTF-16.
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    icu::BreakIterator* it = characterIterator();
    if (it != nullptr && U_SUCCESS(status)) it->setText(ut, status);
    if (it == nullptr || U_FAILURE(status)) {
        utext_close(ut);
        bounds.push_back(0);  // scalar boundaries as a last resort
        for (std::size_t i = 0; i < text.size();) {
            char32_t c;
            i += decodeScalar(text, i, c);
            bounds.push_back(i);
        }
        return bounds;
    }
    // The walk begins at 0 and its last position is the end of the text, so the result has one
    // entry more than there are clusters.
    for (int32_t p = it->first(); p != icu::BreakIterator::DONE; p = it->next()) {
        bounds.push_back(static_cast<std::size_t>(p));
    }
    it->setText(icu::UnicodeString());  // drop the reference to `text`
    utext_close(ut);
    return bounds;
}
}  // namespace

// Returns the byte offsets where clusters begin, followed by text.size(). Empty text gives just
// {0}, so there is at least one entry, and the callers below rely on that when they subtract one
// from the size.
std::vector<std::size_t> graphemeBoundaries(std::string_view text) {
    if (isAscii(text)) {
        // Every ASCII byte is a cluster of its own, except that "\r\n" is one.
        std::vector<std::size_t> bounds;
        bounds.reserve(text.size() + 1);
        bounds.push_back(0);
        // Here i is a possible boundary, and the one between '\r' and '\n' is skipped: "a\r\nb"
        // gives 0, 1, 3, 4.
        for (std::size_t i = 1; i <= text.size(); ++i) {
            if (i < text.size() && text[i - 1] == '\r' && text[i] == '\n') continue;
            bounds.push_back(i);
        }
        return bounds;
    }
    if (isValidUTF8(text)) return icuBoundaries(text);
    // Ill-formed input: find the clusters of the repaired text and map them back, so every
    // ill-formed sequence stays inside the cluster of its replacement character.
    std::string repaired;
    std::vector<std::size_t> originalAt;  // original offset of each repaired scalar start
    std::vector<std::size_t> repairedAt;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        std::size_t n = decodeScalar(text, i, c);
        // Both offsets are taken before the scalar is appended, so equal indexes in the two tables
        // mean the same scalar. 'a', a lone FF and 'b' give 0, 1, 2 here and 0, 1, 4 in the
        // repaired text.
        originalAt.push_back(i);
        repairedAt.push_back(repaired.size());
        appendUTF8(repaired, c);
        i += n;
    }
    // The ends are entries too, so that the last boundary finds its match below.
    originalAt.push_back(text.size());
    repairedAt.push_back(repaired.size());
    std::vector<std::size_t> bounds;
    for (std::size_t p : icuBoundaries(repaired)) {
        // Cluster boundaries fall on scalar starts, so the search hits an equal entry, and its
        // index leads to the original offset.
        auto pos = std::lower_bound(repairedAt.begin(), repairedAt.end(), p);
        bounds.push_back(originalAt[static_cast<std::size_t>(pos - repairedAt.begin())]);
    }
    return bounds;
}

std::size_t graphemeCount(std::string_view text) {
    if (text.empty()) return 0;
    return graphemeBoundaries(text).size() - 1;
}

// Neighbouring boundaries delimit one cluster each, so the pieces joined together give the text
// again, ill-formed bytes included.
std::vector<std::string> graphemes(std::string_view text) {
    std::vector<std::string> out;
    const auto bounds = graphemeBoundaries(text);
    for (std::size_t i = 1; i < bounds.size(); ++i) {
        out.emplace_back(text.substr(bounds[i - 1], bounds[i] - bounds[i - 1]));
    }
    return out;
}

// Start and length count clusters, not bytes. A start at or past the end gives an empty string,
// which also covers empty text.
std::string graphemeSlice(std::string_view text, std::size_t start, std::size_t length) {
    const auto bounds = graphemeBoundaries(text);
    const std::size_t clusters = bounds.size() - 1;
    if (start >= clusters) return {};
    // The length is limited before it is added, so a huge value cannot overflow: with 5 clusters
    // and start 3, the largest size_t is cut to 2 and end is 5.
    const std::size_t end = std::min(clusters, start + std::min(length, clusters - start));
    return std::string(text.substr(bounds[start], bounds[end] - bounds[start]));
}

std::string graphemePrefix(std::string_view text, std::size_t count) {
    return graphemeSlice(text, 0, count);
}

std::string graphemeSuffix(std::string_view text, std::size_t count) {
    const auto bounds = graphemeBoundaries(text);
    const std::size_t clusters = bounds.size() - 1;
    // The comparison comes first because clusters - count would wrap when more is asked for than
    // there is; the whole text is returned then.
    const std::size_t start = count >= clusters ? 0 : clusters - count;
    return std::string(text.substr(bounds[start]));
}

std::string nfc(std::string_view text) {
    if (isAscii(text)) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString source = toUnicode(text);
    // The validity check is needed because source has already been repaired: 'a' and a lone FF
    // look normalized there, yet the original bytes must not be returned.
    if (nfcNormalizer().isNormalized(source, status) && U_SUCCESS(status) && isValidUTF8(text)) {
        return std::string(text);
    }
    // ICU functions do nothing when they are handed a failed status, so it is reset before the
    // next call.
    status = U_ZERO_ERROR;
    icu::UnicodeString result = nfcNormalizer().normalize(source, status);
    return U_SUCCESS(status) ? fromUnicode(result) : repairUTF8(text);
}

// ASCII has no decompositions and is returned as it is. When ICU fails, the text is still
// repaired, so the result is valid UTF-8 either way.
std::string nfd(std::string_view text) {
    if (isAscii(text)) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString result = nfdNormalizer().normalize(toUnicode(text), status);
    return U_SUCCESS(status) ? fromUnicode(result) : repairUTF8(text);
}

// Canonically equal spellings match, such as C3 A9 and 'e' followed by CC 81. Ill-formed bytes are
// compared as U+FFFD, so a lone FE equals a lone FF.
bool nfcEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // Normalization leaves ASCII as it is, so two ASCII texts with different bytes cannot become
    // equal.
    if (isAscii(a) && isAscii(b)) return false;
    return nfc(a) == nfc(b);
}

std::strong_ordering compareNFC(std::string_view a, std::string_view b) {
    // Two ASCII texts are their own normal forms, so comparing them directly gives the order that
    // the general path would give.
    if (isAscii(a) && isAscii(b)) return a.compare(b) <=> 0;
    // Byte order of UTF-8 equals scalar order.
    return nfc(a).compare(nfc(b)) <=> 0;
}

std::string lowercased(std::string_view text) {
    if (isAscii(text)) return asciiLowercased(text);
    icu::UnicodeString s = toUnicode(text);
    // The root locale keeps language rules out, such as the Turkish dotless i, so the result does
    // not depend on the system's settings and agrees with the ASCII path.
    s.toLower(icu::Locale::getRoot());
    return fromUnicode(s);
}

std::string uppercased(std::string_view text) {
    if (isAscii(text)) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return out;
    }
    icu::UnicodeString s = toUnicode(text);
    // The length may change, as one scalar can map to several: "straße" becomes "STRASSE".
    s.toUpper(icu::Locale::getRoot());
    return fromUnicode(s);
}

// Folding is meant for comparing, not for display, and goes further than lower-casing: "ß" becomes
// "ss", which lowercased() leaves alone.
std::string caseFolded(std::string_view text) {
    if (isAscii(text)) return asciiLowercased(text);
    icu::UnicodeString s = toUnicode(text);
    s.foldCase(U_FOLD_CASE_DEFAULT);
    return fromUnicode(s);
}

// Case is folded first, then accents are split off as marks of their own and left out: "É" becomes
// "é", then 'e' with U+0301, then "e".
std::string foldCaseAndDiacritics(std::string_view text) {
    if (isAscii(text)) return asciiLowercased(text);
    icu::UnicodeString s = toUnicode(text);
    s.foldCase(U_FOLD_CASE_DEFAULT);
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString decomposed = nfdNormalizer().normalize(s, status);
    if (U_FAILURE(status)) return fromUnicode(s);
    icu::UnicodeString stripped;
    for (int32_t i = 0; i < decomposed.length();) {
        UChar32 c = decomposed.char32At(i);
        // Only nonspacing marks go; spacing marks, which carry vowels in some scripts, stay.
        if (u_charType(c) != U_NON_SPACING_MARK) stripped.append(c);
        // Scalars above U+FFFF take two UTF-16 units, so a fixed step of one would land inside a
        // pair.
        i += U16_LENGTH(c);
    }
    // Composing again restores what was split without losing a mark, such as Hangul syllables.
    icu::UnicodeString composed = nfcNormalizer().normalize(stripped, status);
    return fromUnicode(U_SUCCESS(status) ? composed : stripped);
}

// Replaces full-width and half-width forms by their ordinary ones, U+FF21 by 'A' for example.
// Other compatibility characters, such as circled digits, stay. The result is not composed: a
// half-width voiced sound mark comes out as the combining U+3099 after its kana.
std::string foldWidth(std::string_view text) {
    if (isAscii(text)) return std::string(text);
    static const icu::Normalizer2* const nfkd = [] {
        UErrorCode status = U_ZERO_ERROR;
        return icu::Normalizer2::getNFKDInstance(status);
    }();
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        const std::size_t n = decodeScalar(text, i, c);
        i += n;
        // If ICU has no NFKD data to give, the text passes through with only ill-formed bytes
        // replaced.
        if (c >= 0x80 && nfkd != nullptr) {
            const auto type =
                u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_DECOMPOSITION_TYPE);
            icu::UnicodeString decomposition;
            if ((type == U_DT_WIDE || type == U_DT_NARROW) &&
                nfkd->getDecomposition(static_cast<UChar32>(c), decomposition)) {
                // This call appends, so what out already holds is kept.
                decomposition.toUTF8String(out);
                continue;
            }
        }
        appendUTF8(out, c);
    }
    return out;
}

bool isLetter(char32_t c) {
    // Setting bit 0x20 maps 'A' to 'Z' onto 'a' to 'z'. The neighbours stay outside: '@' becomes
    // 0x60 and '[' becomes 0x7B.
    if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0;
}
// Decimal digits of other scripts count too, so a true result does not mean that c - '0' is its
// value.
bool isDigit(char32_t c) {
    if (c < 0x80) return c >= '0' && c <= '9';
    return category(c) == U_DECIMAL_DIGIT_NUMBER;
}
bool isNumber(char32_t c) {
    if (c < 0x80) return c >= '0' && c <= '9';
    // Wider than isDigit(): letter numbers such as Roman numeral signs and others such as '½'
    // count as well.
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0;
}
bool isAlphanumeric(char32_t c) {
    if (c < 0x80) return isLetter(c) || isDigit(c);
    // Marks count here, so the combining vowel signs of a word do not break it apart.
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) !=
           0;
}
bool isUppercaseLetter(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z';
    const auto t = category(c);
    // Titlecase letters, single scalars like 'ǅ', count as uppercase.
    return t == U_UPPERCASE_LETTER || t == U_TITLECASE_LETTER;
}
bool isLowercaseLetter(char32_t c) {
    if (c < 0x80) return c >= 'a' && c <= 'z';
    return category(c) == U_LOWERCASE_LETTER;
}
// Goes by general category, in which '+', '$' and '<' are symbols: they are found by isSymbol()
// and not here.
bool isPunctuation(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_P_MASK) != 0;
}
bool isSymbol(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_S_MASK) != 0;
}
bool isMark(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0;
}
bool isWhiteSpace(char32_t c) {
    // The range from 0x09 to 0x0D is tab, line feed, vertical tab, form feed and carriage return.
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}
// Space within a line: tab and the space separators, among them the no-break space, but no line
// breaks.
bool isBlank(char32_t c) {
    if (c < 0x80) return c == ' ' || c == '\t';
    return category(c) == U_SPACE_SEPARATOR;
}
bool isNewline(char32_t c) {
    // Besides LF, VT, FF and CR these are next line, line separator and paragraph separator. A
    // "\r\n" is two newlines to a caller that goes scalar by scalar.
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Wider than isLetter() outside ASCII: the property also covers letter numbers and many vowel
// signs.
bool isAlphabetic(char32_t c) {
    if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}
bool hasNumericType(char32_t c) {
    if (c < 0x80) return c >= '0' && c <= '9';
    // Goes by the numeric property, not the category, so ideographs for numbers such as '五' count
    // although they are letters to isNumber().
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}
bool hasDigitValue(char32_t c) {
    if (c < 0x80) return c >= '0' && c <= '9';
    const int32_t type = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE);
    // Digits in a special form such as '²' count, fractions such as '½' do not.
    return type == U_NT_DECIMAL || type == U_NT_DIGIT;
}

// The caller must keep at below text.size(); it moves on by at least one byte, so a loop up to the
// end finishes.
char32_t nextScalar(std::string_view text, std::size_t& at) {
    char32_t c = 0;
    at += decodeScalar(text, at, c);
    return c;
}

char32_t firstScalar(std::string_view text) {
    // NUL is neither white space, letter nor number, so the checks below answer false for empty
    // text.
    if (text.empty()) return U'\0';
    char32_t c = 0;
    decodeScalar(text, 0, c);
    return c;
}

// This and the next three checks judge a cluster by its first scalar: 'e' with a combining accent
// is a letter because 'e' is, and "\r\n" is white space because '\r' is.
bool isWhitespaceCharacter(std::string_view character) {
    return isWhiteSpace(firstScalar(character));
}

bool isAlphabeticCharacter(std::string_view character) {
    return isAlphabetic(firstScalar(character));
}

bool isLetterCharacter(std::string_view character) {
    return isLetter(firstScalar(character));
}

bool isNumberCharacter(std::string_view character) {
    return hasNumericType(firstScalar(character));
}

namespace {

bool isSingleScalar(std::string_view character) {
    return !character.empty() && scalarCount(character) == 1;
}

// A character has case when it is one scalar with the Cased property, or when upper-casing or
// lower-casing changes it.
bool isCasedCharacter(std::string_view character, bool upperStable, bool lowerStable) {
    // The property finds letters that have case but no mapping, such as 'ĸ', for which both flags
    // are true.
    if (isSingleScalar(character) &&
        u_hasBinaryProperty(static_cast<UChar32>(firstScalar(character)), UCHAR_CASED)) {
        return true;
    }
    return !upperStable || !lowerStable;
}

}  // namespace

bool isUppercaseCharacter(std::string_view character) {
    if (character.empty()) return false;
    if (isSingleScalar(character) && u_isUUppercase(static_cast<UChar32>(firstScalar(character)))) {
        return true;
    }
    // Compared in NFC because a mapping may give another spelling of the same character, which
    // must not count as a change.
    const bool upperStable = nfcEqual(uppercased(character), character);
    const bool lowerStable = nfcEqual(lowercased(character), character);
    // Staying the same under upper-casing is not enough: '1' does so too, but has no case. 'E'
    // with a combining accent passes, since lower-casing changes it.
    return upperStable && isCasedCharacter(character, upperStable, lowerStable);
}

bool isLowercaseCharacter(std::string_view character) {
    if (character.empty()) return false;
    if (isSingleScalar(character) && u_isULowercase(static_cast<UChar32>(firstScalar(character)))) {
        return true;
    }
    const bool upperStable = nfcEqual(uppercased(character), character);
    const bool lowerStable = nfcEqual(lowercased(character), character);
    // The mirror image of the uppercase test: lower-casing must change nothing, and the character
    // must have case.
    return lowerStable && isCasedCharacter(character, upperStable, lowerStable);
}

// Line breaks at the ends stay, and so do blanks that lie behind them.
std::string_view trimBlanks(std::string_view text) {
    return trimWith(text, [](char32_t c) { return !isBlank(c); });
}

std::string_view trimWhitespace(std::string_view text) {
    return trimWith(text, [](char32_t c) { return !isWhiteSpace(c); });
}

// Empty text counts as blank, since nothing is left after trimming.
bool isBlankOnly(std::string_view text) {
    return trimBlanks(text).empty();
}
bool isWhitespaceOnly(std::string_view text) {
    return trimWhitespace(text).empty();
}

std::string collapseWhitespace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pendingBlank = false;
    for (char32_t c : toScalars(text)) {
        if (isWhiteSpace(c)) {
            // A run is only noted here and written before the next visible scalar. Leading white
            // space is dropped because out is still empty, trailing because nothing follows: "  a
            // \n b " becomes "a b".
            pendingBlank = !out.empty();
            continue;
        }
        if (pendingBlank) out.push_back(' ');
        pendingBlank = false;
        appendUTF8(out, c);
    }
    return out;
}

bool isAscii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// Bytes from 0x80 on are left alone, so UTF-8 sequences survive unharmed.
std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    // substr() stops at the end of text, so a longer prefix compares unequal. An empty prefix
    // matches everything.
    return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    // The size check must come first, or the subtraction would wrap for a suffix longer than the
    // text.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Empty parts are kept, so n separators give n + 1 parts: "a,,b" gives "a", "" and "b", and empty
// text gives one empty part.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t pos = text.find(separator, start);
        if (pos == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, pos - start));
        // After a trailing separator start equals text.size(), which is still valid for find() and
        // substr() and yields the last, empty part.
        start = pos + 1;
    }
}

std::string shortestDecimal(double value, double exponentBelow) {
    // These values have no digits to rearrange below. Zero is handled apart to keep its sign.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    char buffer[64];
    // Without a precision, to_chars gives the fewest digits that read back as the same double.
    auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string sci(buffer, result.ptr);
    // sci: [-]d[.ddd]e±XX
    const bool negative = sci[0] == '-';
    // The sign is set aside so that only digits and the point remain before the 'e'.
    if (negative) sci.erase(0, 1);
    const std::size_t e = sci.find('e');
    std::string digits = sci.substr(0, e);
    const int exponent = std::stoi(sci.substr(e + 1));
    // Without the point the digits form one run, and exponent alone says where the point goes:
    // 1250 gives "125" and 3.
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    const double magnitude = std::fabs(value);
    // Whole numbers from 2^53 on are written in exponent form, like small magnitudes.
    const bool useExponent =
        (exponentBelow > 0 && magnitude < exponentBelow) || magnitude >= 9007199254740992.0;
    std::string out = negative ? "-" : "";
    if (useExponent) {
        out += digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char exp[16];
        // The exponent has a sign and at least two digits: 1e16 gives "1e+16", and 0.00001 gives
        // "1e-05" if exponentBelow is 0.0001. An exponentBelow of 0 keeps small values out of this
        // form.
        std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += exp;
        return out;
    }
    const int pointAfter = exponent + 1;  // digits before the decimal point
    if (pointAfter <= 0) {
        // For 0.05 the digits are "5" and pointAfter is -1, so one zero goes in between.
        out += "0." + std::string(static_cast<std::size_t>(-pointAfter), '0') + digits;
    } else if (static_cast<std::size_t>(pointAfter) >= digits.size()) {
        // For 1250 pointAfter is 4 with three digits, so one zero is added, and ".0" marks the
        // result as a floating-point number: "1250.0".
        out +=
            digits + std::string(static_cast<std::size_t>(pointAfter) - digits.size(), '0') + ".0";
    } else {
        const auto point = static_cast<std::size_t>(pointAfter);
        // For 12.5 the digits are "125" and pointAfter is 2, so the point falls inside them.
        out += digits.substr(0, point) + "." + digits.substr(point);
    }
    return out;
}

// The whole text must be one decimal number in range; spaces or a rest make it fail. On false, out
// may still have changed: "12x" stores 12 before the rest is noticed.
bool parseInt64(std::string_view text, long long& out) {
    if (text.empty()) return false;
    const char* begin = text.data();
    // from_chars accepts a minus but no plus, so a leading plus is stepped over here.
    if (*begin == '+') {
        ++begin;
        if (text.size() > 1 && text[1] == '-') return false;  // "+-5" is no number
    }
    auto [ptr, ec] = std::from_chars(begin, text.data() + text.size(), out);
    // A lone "+" leaves an empty range, which from_chars reports as an error.
    return ec == std::errc() && ptr == text.data() + text.size() && begin != ptr;
}

}  // namespace varn::text
