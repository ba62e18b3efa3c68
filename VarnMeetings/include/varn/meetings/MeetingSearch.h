// Full-text search over meetings handed in by the caller (already restricted to those released
// to agents), and the German search folding that the agent server also uses for its own word
// comparisons. Every query term must occur in the same text (AND) after folding; hits come
// newest meeting first and, inside a meeting, title, highlights, notes, then the echo-filtered
// transcript. Protected meetings are only counted unless the caller includes them.
// All lengths and positions are user-perceived characters (extended grapheme clusters).
// No state: both operations are pure and callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "varn/core/MeetingPrivacyProfile.h"
#include "varn/meetings/Meeting.h"
#include "varn/platform/Enum.h"
#include "varn/platform/Time.h"

namespace varn {

class MeetingDigest;

struct MeetingSearch {
    // Declaration order; the order of hits inside a meeting is fieldPrecedence.
    enum class Field { title, note, transcript, highlight };

    // title 0, highlight 1, note 2, transcript 3.
    static int fieldPrecedence(Field field);

    // A half-open range of character positions.
    struct CharacterRange {
        std::size_t lowerBound = 0;
        std::size_t upperBound = 0;
        bool operator==(const CharacterRange&) const = default;
    };

    struct Hit {
        std::string meetingId;
        std::string meetingTitle;
        Timestamp startedAt = 0;
        MeetingPrivacyProfile profile = MeetingPrivacyProfile::privat;
        Field field = Field::title;
        // Note id, "h<n>" for the n-th marker (counting every marker), segment id; none for
        // the title.
        std::optional<std::string> refId;
        // Seconds from the meeting start; none for the title.
        std::optional<double> t;
        // "Notiz", "Wichtiger Moment", "Du", "Raum", "Gegenüber"; none for the title.
        std::optional<std::string> speaker;
        std::string snippet;
        // The matched first term inside `snippet`.
        CharacterRange match;

        // meetingId|field|refId|match.lowerBound, e.g. "m1|note|note-7|14".
        std::string id() const;
        bool operator==(const Hit&) const = default;
    };

    struct Result {
        std::vector<Hit> hits;
        // Meetings that passed the filter but were skipped for their protected profile.
        std::size_t withheldMeetings = 0;
        bool operator==(const Result&) const = default;
    };

    // Each field absent means no restriction; an empty set excludes everything.
    struct Filter {
        std::optional<std::set<MeetingPrivacyProfile>> profiles;
        std::optional<Timestamp> from;  // inclusive
        std::optional<Timestamp> to;    // inclusive
        std::optional<std::set<Field>> fields;

        static const Filter none;
        bool operator==(const Filter&) const = default;
    };

    // Case, diacritics and character width removed with German rules, "ß" as "ss":
    // "Straße" -> "strasse", "Müller" -> "muller", "ＢＵＤＧＥＴ" -> "budget".
    static std::string fold(std::string_view text);

    // At most max(0, limit) hits. A query without terms (only whitespace and commas) returns
    // nothing at once, with withheldMeetings 0. Never fails.
    static Result search(std::string_view query, const std::vector<Meeting>& meetings,
                         ProtectedContent protectedContent, const Filter& filter,
                         std::int64_t limit);
    // The same search over the texts that digests of the meetings kept; the result equals the
    // search over the meetings themselves.
    static Result search(std::string_view query, const std::vector<const MeetingDigest*>& meetings,
                         ProtectedContent protectedContent, const Filter& filter,
                         std::int64_t limit);
};

template <>
struct EnumTraits<MeetingSearch::Field> {
    static constexpr std::string_view name = "Field";
    static constexpr std::array cases{
        EnumCase{MeetingSearch::Field::title, "title"},
        EnumCase{MeetingSearch::Field::note, "note"},
        EnumCase{MeetingSearch::Field::transcript, "transcript"},
        EnumCase{MeetingSearch::Field::highlight, "highlight"},
    };
};

}  // namespace varn
