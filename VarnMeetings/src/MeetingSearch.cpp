#include "varn/meetings/MeetingSearch.h"

#include "EchoMarker.h"
#include "GraphemeText.h"
#include "varn/meetings/MeetingDigest.h"
#include "varn/platform/SearchFolder.h"
#include "varn/platform/Text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace varn {

namespace {

constexpr std::size_t kSnippetRadius = 60;  // characters on each side of the match, at least
constexpr std::string_view kSnippetPrefix = "\u2026 ";
constexpr std::string_view kSnippetSuffix = " \u2026";
constexpr std::size_t kEllipsisLength = 2;  // characters of the prefix and of the suffix

std::vector<std::string> queryTerms(std::string_view query) {
    std::vector<std::string> terms;
    const std::string folded = MeetingSearch::fold(query);
    const GraphemeText characters(folded);
    std::size_t start = 0;
    for (std::size_t i = 0; i <= characters.size(); ++i) {
        if (i < characters.size() && !characters.isWhitespace(i) && characters.at(i) != ",") {
            continue;
        }
        if (i > start) terms.emplace_back(characters.slice(start, i));
        start = i + 1;
    }
    return terms;
}

// The first occurrence of `term` in `folded` that begins and ends on character boundaries, as a
// byte offset. A term may occur inside a character (a base letter under an enclosing mark, one
// half of an emoji sequence) without occurring as characters.
std::size_t findCharacters(std::string_view folded, std::string_view term,
                           const GraphemeText* characters) {
    std::size_t at = folded.find(term);
    if (characters == nullptr) return at;
    while (at != std::string::npos &&
           !(characters->isBoundary(at) && characters->isBoundary(at + term.size()))) {
        at = folded.find(term, at + 1);
    }
    return at;
}

struct TextMatch {
    std::string snippet;
    MeetingSearch::CharacterRange match;
};

// Whether each character of the text folds to exactly one character.
bool foldsOneToOne(const GraphemeText& text) {
    SearchFolder folder;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::string_view character = text.at(i);
        // An ASCII letter, digit or sign folds to one byte.
        if (character.size() == 1 && static_cast<unsigned char>(character[0]) < 0x80) continue;
        if (GraphemeText(folder.fold(character)).size() != 1) return false;
    }
    return true;
}

// Cuts the snippet around characters [start, end) of `source`.
TextMatch snippetAround(const GraphemeText& source, std::size_t start, std::size_t end) {
    const std::size_t count = source.size();
    std::size_t j = 0;
    bool prefixed = false;
    if (start >= kSnippetRadius + 1) {
        // Step back to the nearest whitespace at or before position start - radius - 1.
        for (j = start - kSnippetRadius; j >= 1; --j) {
            if (source.isWhitespace(j - 1)) {
                prefixed = true;
                break;
            }
        }
    }
    std::size_t k = end + kSnippetRadius;
    bool suffixed = false;
    if (k >= count) {
        k = count;
    } else {
        for (; k < count; ++k) {
            if (source.isWhitespace(k)) {
                suffixed = true;
                break;
            }
        }
    }

    std::size_t first = j;
    std::size_t last = k;
    while (first < last && source.isWhitespace(first))
        ++first;
    while (last > first && source.isWhitespace(last - 1))
        --last;

    TextMatch result;
    if (prefixed) result.snippet += kSnippetPrefix;
    result.snippet += source.slice(first, last);
    if (suffixed) result.snippet += kSnippetSuffix;

    const std::size_t prefixLength = prefixed ? kEllipsisLength : 0;
    const std::size_t snippetLength =
        prefixLength + (last - first) + (suffixed ? kEllipsisLength : 0);
    // The match holds no whitespace, so trimming never reaches into it.
    const std::size_t lower = prefixLength + (std::max(start, first) - first);
    const std::size_t upper = lower + (end - start);
    result.match = {std::min(lower, snippetLength), std::min(upper, snippetLength)};
    return result;
}

// Matches one stored text against the folded terms (at least one): every term must occur in
// the folded text; the snippet surrounds the first occurrence of the first term.
class TextMatcher {
public:
    explicit TextMatcher(const std::vector<std::string>& terms) : terms_(terms) {}

    // The cheap test alone: do all terms occur?
    bool matches(std::string_view stored) {
        const std::string_view folded = buffer_.fold(stored);
        return matchesFolded(folded, buffer_.ascii());
    }

    // The same test on a text folded before; `folded` must outlive the snippet call.
    bool matchesFolded(std::string_view folded, bool ascii) {
        folded_ = folded;
        hasCharacters_ = false;
        // A term that is not among the bytes is not among the characters either; the
        // characters are found only for a text that holds every term.
        for (const std::string& term : terms_) {
            if (folded_.find(term) == std::string_view::npos) return false;
        }
        // An ASCII text has a character boundary at every byte a term can start or end at
        // (terms hold no line breaks, so a CR LF pair never matters).
        if (!ascii) {
            characters_ = GraphemeText(folded_);
            hasCharacters_ = true;
        }
        const GraphemeText* characters = hasCharacters_ ? &characters_ : nullptr;
        firstAt_ = findCharacters(folded_, terms_.front(), characters);
        if (firstAt_ == std::string::npos) return false;
        for (std::size_t i = 1; i < terms_.size(); ++i) {
            if (findCharacters(folded_, terms_[i], characters) == std::string::npos) return false;
        }
        return true;
    }

    // After matches(stored) returned true for the same text.
    TextMatch snippet(std::string_view stored) {
        if (!hasCharacters_) characters_ = GraphemeText(folded_);
        hasCharacters_ = true;
        const GraphemeText& folded = characters_;
        const std::size_t start = folded.characterAt(firstAt_);
        const std::size_t end = folded.characterAt(firstAt_ + terms_.front().size());
        // The stored text keeps its case and marks, but its positions are those of the folded
        // text only when every character folds to exactly one: equal counts are not enough
        // ("ß" gives two, a lone combining mark none).
        const GraphemeText original(stored);
        if (original.size() == folded.size() && foldsOneToOne(original)) {
            return snippetAround(original, start, end);
        }
        return snippetAround(folded, start, end);
    }

private:
    const std::vector<std::string>& terms_;
    SearchFolder buffer_;
    std::string_view folded_;
    // The characters of the folded text; found only when needed.
    GraphemeText characters_;
    bool hasCharacters_ = false;
    std::size_t firstAt_ = std::string::npos;
};

const char* hitSpeakerWord(const AudioSource& source) {
    switch (source.kind()) {
        case AudioSource::Kind::microphone:
            return "Du";
        case AudioSource::Kind::room:
            return "Raum";
        case AudioSource::Kind::system:
            return "Gegenüber";
    }
    return "";
}

// Newest first; a start that is not a number sorts last.
bool startedLater(Timestamp a, Timestamp b) {
    const bool aUnordered = std::isnan(a);
    const bool bUnordered = std::isnan(b);
    if (aUnordered != bUnordered) return bUnordered;
    return a > b;
}

// Inside one meeting: title, highlights, notes, transcript; each kind in visiting order.
void appendInFieldOrder(std::vector<MeetingSearch::Hit>& hits,
                        std::vector<MeetingSearch::Hit>& out) {
    std::stable_sort(hits.begin(), hits.end(),
                     [](const MeetingSearch::Hit& a, const MeetingSearch::Hit& b) {
                         return MeetingSearch::fieldPrecedence(a.field) <
                                MeetingSearch::fieldPrecedence(b.field);
                     });
    for (MeetingSearch::Hit& hit : hits)
        out.push_back(std::move(hit));
}

void searchMeeting(const Meeting& meeting, const std::vector<std::string>& terms,
                   const std::optional<std::set<MeetingSearch::Field>>& fields,
                   std::vector<MeetingSearch::Hit>& out) {
    using Field = MeetingSearch::Field;
    const auto wants = [&](Field field) { return !fields || fields->contains(field); };
    TextMatcher matcher(terms);
    std::vector<MeetingSearch::Hit> hits;
    const auto add = [&](std::string_view text, Field field, std::optional<std::string> refId,
                         std::optional<double> t, std::optional<std::string> speaker) {
        TextMatch found = matcher.snippet(text);
        hits.push_back(MeetingSearch::Hit{
            meeting.id, meeting.title, meeting.startedAt, meeting.profile, field, std::move(refId),
            t, std::move(speaker), std::move(found.snippet), found.match});
    };

    if (wants(Field::title) && matcher.matches(meeting.title)) {
        add(meeting.title, Field::title, std::nullopt, std::nullopt, std::nullopt);
    }
    if (wants(Field::note)) {
        for (const MeetingNote& note : meeting.notes) {
            if (matcher.matches(note.text)) {
                add(note.text, Field::note, note.id, note.typedAtOffset, "Notiz");
            }
        }
    }
    if (wants(Field::highlight)) {
        for (std::size_t i = 0; i < meeting.markers.size(); ++i) {
            const TimelineMarker& marker = meeting.markers[i];
            if (marker.kind != TimelineMarker::Kind::highlight || marker.detail.empty()) continue;
            if (matcher.matches(marker.detail)) {
                add(marker.detail, Field::highlight, "h" + std::to_string(i), marker.t,
                    "Wichtiger Moment");
            }
        }
    }
    if (wants(Field::transcript)) {
        // Matching is cheaper than echo marking, so only the segments that match are marked;
        // marking one segment does not depend on the marks of the others.
        std::vector<std::size_t> matching;
        for (std::size_t i = 0; i < meeting.segments.size(); ++i) {
            if (matcher.matches(meeting.segments[i].text)) matching.push_back(i);
        }
        if (!matching.empty()) {
            EchoMarker marker(meeting.segments, TurnMerger::Config());
            for (std::size_t index :
                 EchoMarker::sortedOrder(meeting.segments, std::move(matching))) {
                const TranscriptSegment& segment = meeting.segments[index];
                if (!segment.flags.empty() || marker.echoOf(index) != EchoMarker::npos) continue;
                matcher.matches(segment.text);
                add(segment.text, Field::transcript, segment.id, segment.t0,
                    hitSpeakerWord(segment.source));
            }
        }
    }

    appendInFieldOrder(hits, out);
}

// The same walk over the texts a digest kept, in the order they were kept.
void searchDigest(const MeetingDigest* digest, const std::vector<std::string>& terms,
                  const std::optional<std::set<MeetingSearch::Field>>& fields,
                  std::vector<MeetingSearch::Hit>& out) {
    // Texts are joined by line feeds, which no term holds: a term missing from the whole
    // meeting is missing from each of its texts.
    const std::string_view all = digest->allFolded();
    for (const std::string& term : terms) {
        if (all.find(term) == std::string_view::npos) return;
    }
    const MeetingDigest::Header& header = digest->header();
    TextMatcher matcher(terms);
    std::vector<MeetingSearch::Hit> hits;
    for (std::size_t i = 0; i < digest->textCount(); ++i) {
        const MeetingDigest::Text text = digest->text(i);
        if (fields && !fields->contains(text.field)) continue;
        if (!matcher.matchesFolded(text.folded, text.foldedIsAscii)) continue;
        TextMatch found = matcher.snippet(text.stored);
        auto optionalText = [](const std::optional<std::string_view>& value) {
            return value ? std::optional<std::string>(*value) : std::nullopt;
        };
        hits.push_back(MeetingSearch::Hit{header.id, header.title, header.startedAt, header.profile,
                                          text.field, optionalText(text.refId), text.t,
                                          optionalText(text.speaker), std::move(found.snippet),
                                          found.match});
    }
    appendInFieldOrder(hits, out);
}

}  // namespace

const MeetingSearch::Filter MeetingSearch::Filter::none{};

int MeetingSearch::fieldPrecedence(Field field) {
    switch (field) {
        case Field::title:
            return 0;
        case Field::highlight:
            return 1;
        case Field::note:
            return 2;
        case Field::transcript:
            return 3;
    }
    return 3;
}

std::string MeetingSearch::Hit::id() const {
    std::string out = meetingId;
    out += '|';
    out += rawValue(field);
    out += '|';
    if (refId) out += *refId;
    out += '|';
    out += std::to_string(match.lowerBound);
    return out;
}

std::string MeetingSearch::fold(std::string_view text) {
    return SearchFolder::folded(text);
}

namespace {

// The walk shared by both inputs: meetings newest first (equal starts in the given order),
// the filter, the protected count, and each remaining meeting's hits until the limit.
template <typename Item, typename HeaderOf, typename SearchOne>
MeetingSearch::Result searchAll(std::string_view query, const std::vector<Item>& items,
                                ProtectedContent protectedContent,
                                const MeetingSearch::Filter& filter, std::int64_t limit,
                                HeaderOf headerOf, SearchOne searchOne) {
    MeetingSearch::Result result;
    const std::vector<std::string> terms = queryTerms(query);
    if (terms.empty()) return result;
    const std::size_t cap = limit > 0 ? static_cast<std::size_t>(limit) : 0;

    std::vector<std::size_t> order(items.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return startedLater(headerOf(items[a]).startedAt, headerOf(items[b]).startedAt);
    });

    for (std::size_t index : order) {
        const auto& header = headerOf(items[index]);
        if (filter.profiles && !filter.profiles->contains(header.profile)) continue;
        if (filter.from && header.startedAt < *filter.from) continue;
        if (filter.to && header.startedAt > *filter.to) continue;
        if (isProtected(header.profile) && protectedContent == ProtectedContent::withheld) {
            ++result.withheldMeetings;
            continue;
        }
        // Hits never cross meetings in the order, so once the limit is reached the remaining
        // meetings are only visited to count the withheld ones.
        if (result.hits.size() >= cap) continue;
        searchOne(items[index], terms, filter.fields, result.hits);
    }
    if (result.hits.size() > cap) result.hits.resize(cap);
    return result;
}

}  // namespace

MeetingSearch::Result MeetingSearch::search(std::string_view query,
                                            const std::vector<Meeting>& meetings,
                                            ProtectedContent protectedContent, const Filter& filter,
                                            std::int64_t limit) {
    return searchAll(
        query, meetings, protectedContent, filter, limit,
        [](const Meeting& meeting) -> const Meeting& { return meeting; }, searchMeeting);
}

MeetingSearch::Result MeetingSearch::search(std::string_view query,
                                            const std::vector<const MeetingDigest*>& meetings,
                                            ProtectedContent protectedContent, const Filter& filter,
                                            std::int64_t limit) {
    return searchAll(
        query, meetings, protectedContent, filter, limit,
        [](const MeetingDigest* digest) -> const MeetingDigest::Header& {
            return digest->header();
        },
        searchDigest);
}

}  // namespace varn
