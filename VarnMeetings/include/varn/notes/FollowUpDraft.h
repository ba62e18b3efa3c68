// A short follow-up e-mail to the other participants of a meeting, built from the meeting and
// its summary: recipients, a German subject, greeting, an introductory sentence, up to six
// bullet lines from the summary's decisions, facts and to-dos (only lines whose numbers the
// quotes back), and a closing with the owner's first name. It offers the plain-text body and a
// "mailto:" address. A plain value; the operations are pure; any thread, nothing throws.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varn/meetings/Attendee.h"
#include "varn/meetings/Evidence.h"
#include "varn/meetings/EvidencedClaim.h"
#include "varn/meetings/Meeting.h"
#include "varn/meetings/MeetingSummary.h"
#include "varn/platform/Url.h"

namespace varn {

struct FollowUpDraft {
    // One bullet line of the body with the quotes that back it.
    struct Line {
        std::string text;  // as written after "- "
        EvidencedClaim::Kind kind = EvidencedClaim::Kind::fact;
        std::vector<Evidence> evidence;

        bool operator==(const Line&) const = default;
    };

    // Offered to callers; line collection does not pad to it.
    static constexpr std::size_t minLines = 3;
    // The cap that line collection enforces.
    static constexpr std::size_t maxLines = 6;

    std::vector<Attendee> to;
    std::string subject;
    std::string greeting;
    std::string intro;
    std::vector<Line> lines;
    std::string closing;  // two lines: "Viele Grüße" and the owner's first name

    // Never fails.
    static FollowUpDraft make(const Meeting& meeting, const MeetingSummary& summary);

    // Greeting, intro, the lines and the closing, separated by empty lines, without a final line
    // feed.
    std::string body() const;
    // "mailto:" with the recipients' addresses, the subject and the body percent-encoded; no
    // value when the URL parser refuses the result.
    std::optional<Url> mailto() const;

    // --- Steps, offered for testing ---
    // The first blank-separated word of a name; the name itself when it has none.
    static std::string firstName(std::string_view name);
    // Decisions, facts with numbers, transcript to-dos, facts without numbers: at most maxLines.
    static std::vector<Line> collectLines(const MeetingSummary& summary);
    // Appends the candidate unless the list is full, holds the same text already, a number of the
    // text is not in the quotes (or its numbers cannot be read), or a to-do or a line with number
    // links has no quotes.
    static void appendLine(std::string text, EvidencedClaim::Kind kind,
                           std::vector<Evidence> evidence, std::vector<Line>& to);

    bool operator==(const FollowUpDraft&) const = default;
};

}  // namespace varn
