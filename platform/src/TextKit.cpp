/*
 * Classifies Unicode scalars and UTF-8 strings, collects runs of decimal digits and folds case.
 * The scalar tests answer ASCII from plain ranges and turn to ICU or the text helpers only from
 * 0x80 up. The string forms apply those tests one scalar at a time, read from a UTF-32 view
 * directly or from UTF-8 through a walker that turns malformed bytes into the replacement
 * character. No state is kept here between calls.
 */
#include "varn/platform/TextKit.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "ReplacementCharacter.h"
#include "varn/platform/Text.h"

namespace varn {

namespace {

// Walks the scalars of UTF-8 text. ASCII bytes are taken as they are; ICU decodes the rest,
// looking at no more than one scalar's worth of bytes so the index type never overflows.
class ScalarWalker {
public:
    // Holds a view and not a copy, so the text must outlive the walker.
    explicit ScalarWalker(std::string_view text) : text_(text) {}

    // At the end it returns false and leaves `out` untouched, so callers read the scalar only
    // after a true result.
    bool next(char32_t& out) {
        if (pos_ >= text_.size()) return false;
        const auto b0 = static_cast<unsigned char>(text_[pos_]);
        if (b0 < 0x80) {
            out = b0;
            ++pos_;
            return true;
        }
        // The window shrinks near the end of the text, so a sequence cut short there is decoded as
        // malformed instead of being read past the end.
        const auto window = static_cast<int32_t>(std::min<std::size_t>(4, text_.size() - pos_));
        const auto* bytes = reinterpret_cast<const uint8_t*>(text_.data() + pos_);
        int32_t i = 0;
        UChar32 c = 0;
        // `i` moves by at least one byte even on malformed input, so the walk ends. C3 A9 gives
        // U+00E9 with i = 2; C3 followed by 41 gives a negative c with i = 1, and the 41 is read
        // next as 'A'.
        U8_NEXT(bytes, i, window, c);
        out = c < 0 ? kReplacementCharacter : static_cast<char32_t>(c);
        pos_ += static_cast<std::size_t>(i);
        return true;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

bool isAsciiAlpha(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isAsciiDigit(char32_t c) {
    return c >= '0' && c <= '9';
}

UChar32 icuScalar(char32_t c) {
    return static_cast<UChar32>(c);
}

// The mask covers Lu, Ll, Lt, Lm and Lo. Combining marks such as U+0301 are not letters here.
bool hasLetterCategory(char32_t c) {
    return (U_GET_GC_MASK(icuScalar(c)) & U_GC_L_MASK) != 0;
}
// Category Nd only: U+0663 passes, but superscript two (U+00B2, category No) does not.
bool isDecimalNumber(char32_t c) {
    return u_charType(icuScalar(c)) == U_DECIMAL_DIGIT_NUMBER;
}

// Empty input is false, where std::all_of alone would say true.
template <typename Pred>
bool allOfNonEmpty(std::u32string_view scalars, Pred pred) {
    if (scalars.empty()) return false;
    return std::all_of(scalars.begin(), scalars.end(), pred);
}

template <typename Pred>
bool allOfNonEmpty(std::string_view text, Pred pred) {
    if (text.empty()) return false;
    ScalarWalker walker(text);
    char32_t c;
    while (walker.next(c)) {
        if (!pred(c)) return false;
    }
    return true;
}

// Digits are written back as UTF-8 in their own script, not converted to ASCII. "a12b3" gives "12"
// and "3"; text without digits gives an empty vector.
template <typename Next>
std::vector<std::string> collectDigitRuns(Next next) {
    std::vector<std::string> runs;
    std::string current;
    char32_t c;
    while (next(c)) {
        if (TextKit::isDecimal(c)) {
            text::appendUTF8(current, c);
        } else if (!current.empty()) {
            runs.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next run
            // is appended.
            current.clear();
        }
    }
    // A run that reaches the end has no following non-digit to store it.
    if (!current.empty()) runs.push_back(std::move(current));
    return runs;
}

// `from` must not be empty, or `start` would never advance. The result is built in one pass, so
// inserted text is not searched again.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t hit; (hit = text.find(from, start)) != std::string::npos;
         start = hit + from.size()) {
        out.append(text, start, hit - start);
        out.append(to);
    }
    out.append(text, start, std::string::npos);
    text = std::move(out);
}

}  // namespace

bool TextKit::isAlpha(char32_t c) {
    if (c < 0x80) return isAsciiAlpha(c);
    return hasLetterCategory(c);
}

bool TextKit::isDecimal(char32_t c) {
    if (c < 0x80) return isAsciiDigit(c);
    return isDecimalNumber(c);
}

// Differs from isDecimal only from 0x80 up, where the numeric type decides and not category Nd.
bool TextKit::isNumeric(char32_t c) {
    if (c < 0x80) return isAsciiDigit(c);
    return text::hasNumericType(c);
}

bool TextKit::isAlnum(char32_t c) {
    if (c < 0x80) return isAsciiAlpha(c) || isAsciiDigit(c);
    return hasLetterCategory(c) || text::hasNumericType(c);
}

// The same set as isAlnum plus the underscore.
bool TextKit::isWord(char32_t c) {
    if (c < 0x80) return isAsciiAlpha(c) || isAsciiDigit(c) || c == '_';
    return hasLetterCategory(c) || text::hasNumericType(c);
}

// The word characters without the underscore and the decimal digits. Numeric characters outside Nd
// still pass.
bool TextKit::isLetterish(char32_t c) {
    if (c < 0x80) return isAsciiAlpha(c);
    return (hasLetterCategory(c) || text::hasNumericType(c)) && !isDecimalNumber(c);
}

// From 0x80 up this is the Uppercase property, which is wider than category Lu: circled capital A
// (U+24B6) counts.
bool TextKit::isUpper(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z';
    return u_isUUppercase(icuScalar(c)) != 0;
}

bool TextKit::isLower(char32_t c) {
    if (c < 0x80) return c >= 'a' && c <= 'z';
    return u_isULowercase(icuScalar(c)) != 0;
}

// The separators 0x1C to 0x1F count as space here although Unicode's White_Space property leaves
// them out.
bool TextKit::isSpace(char32_t c) {
    if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) || c == 0x20;
    return c == 0x85 || c == 0xA0 || u_isUWhiteSpace(icuScalar(c)) != 0;
}

bool TextKit::isAlphaString(std::string_view text) {
    return allOfNonEmpty(text, [](char32_t c) { return isAlpha(c); });
}

bool TextKit::isAlnumString(std::u32string_view scalars) {
    return allOfNonEmpty(scalars, [](char32_t c) { return isAlnum(c); });
}

bool TextKit::isAlnumString(std::string_view text) {
    return allOfNonEmpty(text, [](char32_t c) { return isAlnum(c); });
}

// Not the opposite of isAlphaString for empty text: both return false.
bool TextKit::hasNonLetter(std::string_view text) {
    ScalarWalker walker(text);
    char32_t c;
    while (walker.next(c)) {
        if (!isAlpha(c)) return true;
    }
    return false;
}

// Characters without case are ignored, but one upper-case scalar is required: "A1" is true, "Ab"
// and "123" are false.
bool TextKit::isUpperString(std::string_view text) {
    bool sawUpper = false;
    ScalarWalker walker(text);
    char32_t c;
    while (walker.next(c)) {
        if (isLower(c)) return false;
        if (isUpper(c)) sawUpper = true;
    }
    return sawUpper;
}

bool TextKit::startsUpper(std::u32string_view scalars) {
    return !scalars.empty() && isUpper(scalars.front());
}

bool TextKit::startsUpper(std::string_view text) {
    char32_t c;
    // The order matters: `c` has no value until next() has returned true.
    return ScalarWalker(text).next(c) && isUpper(c);
}

// The lambda advances `i` by reference, which keeps its place between calls.
std::vector<std::string> TextKit::digitRuns(std::u32string_view scalars) {
    std::size_t i = 0;
    return collectDigitRuns([&](char32_t& c) {
        if (i >= scalars.size()) return false;
        c = scalars[i++];
        return true;
    });
}

std::vector<std::string> TextKit::digitRuns(std::string_view text) {
    ScalarWalker walker(text);
    return collectDigitRuns([&](char32_t& c) { return walker.next(c); });
}

// Sharp s is expanded after lower-casing, so "Groß" and "GROSS" both become "gross". The result
// can differ in byte length from the input, so offsets do not carry over.
std::string TextKit::casefold(std::string_view text) {
    // Lower-casing is ICU's full mapping for non-ASCII text and a plain byte map otherwise.
    std::string folded = text::lowercased(text);
    // U+00DF is C3 9F and U+1E9E is E1 BA 9E in UTF-8; ASCII text holds neither.
    if (folded.find("\xC3\x9F") != std::string::npos) replaceAll(folded, "\xC3\x9F", "ss");
    if (folded.find("\xE1\xBA\x9E") != std::string::npos) {
        replaceAll(folded, "\xE1\xBA\x9E", "ss");
    }
    return folded;
}

}  // namespace varn
