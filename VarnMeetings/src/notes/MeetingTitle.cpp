/*
 * Chooses the title of a meeting: a meaningful current title stays, then a meaningful calendar
 * title is taken, and otherwise a German one is built from the other attendees and the frequent
 * keywords of the transcript. Both given titles pass through the same placeholder test, which
 * works on a lower-case, trimmed copy, so the title returned keeps its own case.
 */
#include "varn/notes/MeetingTitle.h"

#include <algorithm>
#include <array>
#include <map>

#include "varn/meetings/WordRoutines.h"
#include "varn/platform/Regex.h"
#include "varn/platform/Text.h"
#include "varn/platform/Words.h"

namespace varn {
namespace {

constexpr std::array<std::string_view, 7> kPlaceholderTitles{
    "", "new note", "neue notiz", "untitled", "meeting", "notiz", "gespräch"};

const Regex& placeholderPattern() {
    // Anchored at both ends: "Notiz 9.15 Uhr" counts as a placeholder, while "Meeting 14:30
    // Budget" carries a subject and does not.
    static const Regex pattern(
        R"(^(meeting|gespräch|notiz|aufnahme)\s+\d{1,2}[:.]\d{2}(\s*uhr)?$)");
    return pattern;
}

std::vector<std::string> topics(const std::vector<TranscriptSegment>& segments) {
    std::map<std::string, std::size_t> counts;
    for (const TranscriptSegment& segment : segments) {
        for (std::string& word : keywords(segment.text)) {
            if (text::graphemeCount(word) >= MeetingTitle::kTopicMinCharacters) {
                ++counts[std::move(word)];
            }
        }
    }
    // Counts of messe 5, halle 3 and budget 3 rank as messe, budget, halle.
    std::vector<std::pair<std::string, std::size_t>> ranked(counts.begin(), counts.end());
    // The map gives plain string order; a stable sort by count keeps it for equal counts.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> out;
    for (std::size_t i = 0; i < ranked.size() && i < MeetingTitle::kTopicCount; ++i) {
        out.push_back(capitalizedFirst(text::lowercased(ranked[i].first)));
    }
    return out;
}

}  // namespace

bool MeetingTitle::isPlaceholder(std::string_view title) {
    // trimmed is a view into this string, so it has to stay alive until the pattern has run.
    const std::string lowered = text::lowercased(title);
    const std::string_view trimmed = text::trimWhitespace(lowered);
    if (std::find(kPlaceholderTitles.begin(), kPlaceholderTitles.end(), trimmed) !=
        kPlaceholderTitles.end()) {
        return true;
    }
    try {
        return placeholderPattern().contains(trimmed);
    } catch (const Regex::Failure&) {
        // A title the pattern cannot judge counts as a real one, so make keeps it instead of
        // replacing it.
        return false;
    }
}

std::string MeetingTitle::make(std::string_view current,
                               const std::optional<std::string>& calendarTitle,
                               const std::vector<Attendee>& attendees, const Attendee& owner,
                               const std::vector<TranscriptSegment>& segments) {
    if (!isPlaceholder(current)) return std::string(current);
    if (calendarTitle) {
        const std::string_view trimmed = text::trimBlanks(*calendarTitle);
        if (!isPlaceholder(trimmed)) return std::string(trimmed);
    }
    std::vector<std::string> names;
    for (const Attendee& attendee : attendees) {
        if (attendee.name != owner.name) names.push_back(attendee.name);
    }
    const std::vector<std::string> words = topics(segments);
    if (!names.empty() && !words.empty())
        return text::joined(names, ", ") + ": " + text::joined(words, " & ");
    if (!names.empty()) return "Gespräch mit " + text::joined(names, ", ");
    if (!words.empty()) return text::joined(words, " & ");
    // This fallback is itself in the placeholder list, so a later call with more attendees or
    // transcript can still replace it; "Gespräch mit …" is not and stays.
    return "Gespräch";
}

}  // namespace varn
