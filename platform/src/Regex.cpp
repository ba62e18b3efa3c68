/*
 * Searches and replaces in UTF-16 text with ICU regular expressions. The constructor compiles the
 * pattern once; each search then lays a view over the caller's text, makes its own matcher with
 * stack and time limits, and turns ICU's positions into ranges of UTF-16 units. ICU reports errors
 * through a status that is checked after each search, so giving up surfaces as a Failure and not
 * as "no match". Template expansion for a match already found is done by hand, without a matcher.
 */
#include "varn/platform/Regex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <limits>

namespace varn {

namespace {

icu::UnicodeString fromUTF8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// A read-only ICU view of the text's units: no copy is made. ICU counts in int32_t, so a text
// beyond that is matched over its first 2^31 − 1 units.
icu::UnicodeString view(const UTF16Text& text) {
    const auto length = static_cast<int32_t>(
        std::min<std::size_t>(text.length(), std::numeric_limits<int32_t>::max()));
    // The false says that the units need not end in a zero. The view borrows them, so the text
    // must stay alive and unchanged while the view or a matcher over it is in use.
    return icu::UnicodeString(false, text.units().data(), length);
}

std::string describeRegexFailure(Regex::Failure::Code code, const std::string& detail) {
    switch (code) {
        case Regex::Failure::Code::invalidPattern:
            return "invalid regular expression: " + detail;
        case Regex::Failure::Code::invalidTemplate:
            return "invalid replacement template: " + detail;
        case Regex::Failure::Code::searchFailed:
            break;
    }
    return "regular expression search gave up: " + detail;
}

// The step budget of one call over `length` units.
int32_t timeLimit(int32_t length) {
    // The budget grows with the text, so a long input is not refused merely for its length. The
    // division rounds down: fewer than kUnitsPerTimeStep units add nothing.
    return Regex::kTimeLimitSteps +
           static_cast<int32_t>(static_cast<std::size_t>(length) / Regex::kUnitsPerTimeStep);
}

// After a search: an engine error is never the end of the matches.
void checkSearch(UErrorCode status) {
    if (U_FAILURE(status))
        throw Regex::Failure(Regex::Failure::Code::searchFailed, u_errorName(status));
}

}  // namespace

Regex::Failure::Failure(Code code, const std::string& detail)
    : Error(describeRegexFailure(code, detail)), code_(code) {}

struct Regex::Impl {
    std::unique_ptr<icu::RegexPattern> pattern;
    std::size_t groupCount = 0;

    // A matcher of its own for each call, under the call's limits: a compiled pattern is shared,
    // a matcher is not.
    std::unique_ptr<icu::RegexMatcher> matcher(const icu::UnicodeString& input) const {
        // The matcher keeps a reference to the input instead of a copy, so callers hold the view
        // in a local declared before the matcher, which is then destroyed first.
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(input, status));
        if (U_SUCCESS(status) && m) {
            m->setStackLimit(kStackLimitBytes, status);
            m->setTimeLimit(timeLimit(input.length()), status);
        }
        if (U_FAILURE(status) || !m) {
            throw Failure(Failure::Code::searchFailed,
                          U_FAILURE(status) ? u_errorName(status) : "no matcher");
        }
        return m;
    }

    Match current(const icu::RegexMatcher& m) const {
        UErrorCode status = U_ZERO_ERROR;
        Match match;
        const auto start = m.start(status);
        const auto end = m.end(status);
        // ICU gives start and end, a range holds start and length: a match over units 3 to 7 (end
        // exclusive) becomes {3, 4}.
        match.range = {static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)};
        match.groups.reserve(groupCount);
        for (std::size_t g = 1; g <= groupCount; ++g) {
            const auto groupStart = m.start(static_cast<int32_t>(g), status);
            const auto groupEnd = m.end(static_cast<int32_t>(g), status);
            // A group that took no part in the match starts at -1. It still gets an empty entry so
            // that later groups keep their places: (a)|(b) on "b" gives an empty entry, then {0,
            // 1}.
            if (U_FAILURE(status) || groupStart < 0) {
                match.groups.emplace_back();
            } else {
                match.groups.emplace_back(
                    UTF16Text::Range{static_cast<std::size_t>(groupStart),
                                     static_cast<std::size_t>(groupEnd - groupStart)});
            }
        }
        return match;
    }
};

Regex::Regex(std::string_view pattern, Case letterCase) : impl_(std::make_unique<Impl>()) {
    UParseError where{};
    UErrorCode status = U_ZERO_ERROR;
    const uint32_t flags = letterCase == Case::insensitive ? UREGEX_CASE_INSENSITIVE : 0;
    impl_->pattern.reset(icu::RegexPattern::compile(fromUTF8(pattern), flags, where, status));
    if (U_FAILURE(status) || !impl_->pattern) {
        throw Failure(Failure::Code::invalidPattern, std::string(pattern) + " (" +
                                                         u_errorName(status) + " at offset " +
                                                         std::to_string(where.offset) + ")");
    }
    // The group count is read from a matcher without input and kept, since matches and templates
    // need it on each call.
    std::unique_ptr<icu::RegexMatcher> probe(impl_->pattern->matcher(status));
    if (U_FAILURE(status) || !probe) {
        throw Failure(Failure::Code::invalidPattern,
                      std::string(pattern) + " (" + u_errorName(status) + ")");
    }
    impl_->groupCount = static_cast<std::size_t>(probe->groupCount());
}

Regex::~Regex() = default;

std::size_t Regex::groupCount() const {
    return impl_->groupCount;
}

std::vector<Regex::Match> Regex::matches(const UTF16Text& text) const {
    std::vector<Match> found;
    const icu::UnicodeString input = view(text);
    auto m = impl_->matcher(input);
    UErrorCode status = U_ZERO_ERROR;
    // Each find continues after the previous match and moves on after an empty one, so x* on "ab"
    // yields empty matches at 0, 1 and 2. A failed search also ends the loop, hence the check
    // after it.
    while (m->find(status) && U_SUCCESS(status))
        found.push_back(impl_->current(*m));
    checkSearch(status);
    return found;
}

std::optional<Regex::Match> Regex::firstMatch(const UTF16Text& text, std::size_t from) const {
    // A start equal to the length is allowed, since a pattern may match emptily at the end. Beyond
    // it ICU would report an index error, which would throw instead of meaning "none".
    if (from > text.length()) return std::nullopt;
    const icu::UnicodeString input = view(text);
    auto m = impl_->matcher(input);
    UErrorCode status = U_ZERO_ERROR;
    const bool found = m->find(static_cast<int64_t>(from), status);
    checkSearch(status);
    if (!found) return std::nullopt;
    return impl_->current(*m);
}

bool Regex::contains(const UTF16Text& text) const {
    const icu::UnicodeString input = view(text);
    auto m = impl_->matcher(input);
    UErrorCode status = U_ZERO_ERROR;
    const bool found = m->find(status);
    checkSearch(status);
    return found;
}

std::string Regex::replaceAll(const UTF16Text& text, std::string_view replacement) const {
    const icu::UnicodeString input = view(text);
    auto m = impl_->matcher(input);
    const icu::UnicodeString templateText = fromUTF8(replacement);
    icu::UnicodeString result;
    UErrorCode status = U_ZERO_ERROR;
    while (m->find(status) && U_SUCCESS(status)) {
        // Appends the text since the previous match, then the filled-in template. With [0-9] and
        // "($0)" on "a1b2c" the result grows to "a(1)", then "a(1)b(2)", and appendTail adds "c".
        // Without a match the tail is the whole text, and the template is not examined at all.
        m->appendReplacement(result, templateText, status);
        if (U_FAILURE(status)) {
            throw Failure(Failure::Code::invalidTemplate,
                          std::string(replacement) + " (" + u_errorName(status) + ")");
        }
    }
    checkSearch(status);
    m->appendTail(result);
    std::string out;
    result.toUTF8String(out);
    return out;
}

// The match must come from this pattern and this same text, because its ranges are applied to the
// text unchecked here. Going byte by byte keeps UTF-8 intact: the bytes of a multi-byte character
// never equal a backslash, a dollar sign or a digit.
std::string Regex::expand(const UTF16Text& text, const Match& match,
                          std::string_view replacement) const {
    std::string out;
    for (std::size_t i = 0; i < replacement.size(); ++i) {
        const char c = replacement[i];
        // A backslash makes the next character literal, so "\$1" yields "$1"; one at the very end
        // is copied as itself.
        if (c == '\\' && i + 1 < replacement.size()) {
            out += replacement[++i];
            continue;
        }
        if (c != '$') {
            out += c;
            continue;
        }
        // As ICU reads "$12": the longest run of digits that still names a group.
        std::size_t number = 0;
        std::size_t digits = 0;
        while (i + 1 + digits < replacement.size()) {
            const char d = replacement[i + 1 + digits];
            if (d < '0' || d > '9') break;
            const std::size_t longer = number * 10 + static_cast<std::size_t>(d - '0');
            // With 3 groups "$12" is group 1 followed by a literal 2, with 12 groups it is group
            // 12. The first digit is taken regardless, so "$7" with 3 groups fails below instead
            // of passing as text.
            if (digits > 0 && longer > impl_->groupCount) break;
            number = longer;
            ++digits;
        }
        if (digits == 0 || number > impl_->groupCount) {
            throw Failure(Failure::Code::invalidTemplate, std::string(replacement));
        }
        // A group that took no part in the match adds nothing.
        if (const auto range = match.group(number)) out += text.utf8(*range);
        // Skips the digits used; the loop's own step then leaves the last of them.
        i += digits;
    }
    return out;
}

}  // namespace varn
