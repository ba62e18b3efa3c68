#include "varn/notes/FollowUpDraft.h"

#include <algorithm>
#include <set>
#include <utility>

#include "varn/notes/HybridSynthesizer.h"
#include "varn/notes/NumberGuard.h"
#include "varn/platform/Regex.h"
#include "varn/platform/Text.h"

namespace varn {
namespace {

using ClaimKind = EvidencedClaim::Kind;

constexpr std::string_view kSubjectPrefix = "Follow-up: ";
constexpr std::string_view kSubjectFallback = "unser Gespräch";
constexpr std::string_view kIntro = "danke für das Gespräch. Kurz festgehalten:";
constexpr std::string_view kOthersTodoPrefix = "Von dir: ";
constexpr std::string_view kOwnerSpeaker = "owner";

// A text whose numbers cannot be read counts as holding one; appendLine leaves it out.
bool hasNumber(std::string_view text) {
    try {
        return !NumberGuard::numberSpans(text).empty();
    } catch (const Regex::Failure&) {
        return true;
    }
}

// Invalid UTF-8 is repaired first, so a stray byte can never leave a raw "&", "?" or "," in
// the address. Letters, marks and digits of every script pass the encoding itself unchanged, but
// the URL parser takes only ASCII, so their UTF-8 bytes end up as %XX all the same: what is left
// unencoded is exactly the ASCII letters and digits and "-", ".", "_", "~" and "@".
std::string encodedPart(std::string_view text) {
    return percentEncode(text::repairUTF8(text), "@");
}

}  // namespace

std::string FollowUpDraft::firstName(std::string_view name) {
    std::size_t at = 0;
    std::size_t wordStart = std::string_view::npos;
    while (at < name.size()) {
        const std::size_t start = at;
        const char32_t scalar = text::nextScalar(name, at);
        if (text::isBlank(scalar)) {
            if (wordStart != std::string_view::npos) {
                return std::string(name.substr(wordStart, start - wordStart));
            }
        } else if (wordStart == std::string_view::npos) {
            wordStart = start;
        }
    }
    if (wordStart != std::string_view::npos) return std::string(name.substr(wordStart));
    return std::string(name);
}

void FollowUpDraft::appendLine(std::string text, ClaimKind kind, std::vector<Evidence> evidence,
                               std::vector<Line>& to) {
    if (to.size() >= maxLines) return;
    if (std::any_of(to.begin(), to.end(), [&](const Line& line) { return line.text == text; })) {
        return;
    }
    std::size_t links = 0;
    try {
        links = HybridSynthesizer::numberLinks(text, evidence).size();
        if (links != NumberGuard::numberSpans(text).size()) return;
    } catch (const Regex::Failure&) {
        return;  // a number nobody could check stays out of the mail
    }
    if ((kind == ClaimKind::todo || links > 0) && evidence.empty()) return;
    to.push_back(Line{std::move(text), kind, std::move(evidence)});
}

std::vector<FollowUpDraft::Line> FollowUpDraft::collectLines(const MeetingSummary& summary) {
    std::vector<const EvidencedClaim*> claims;
    for (const EnrichedBullet& bullet : summary.bullets) {
        for (const EvidencedClaim& claim : bullet.claims)
            claims.push_back(&claim);
    }
    std::vector<Line> lines;
    for (const EvidencedClaim* claim : claims) {
        if (claim->kind == ClaimKind::decision)
            appendLine(claim->text, claim->kind, claim->evidence, lines);
    }
    for (const EvidencedClaim* claim : claims) {
        if (claim->kind == ClaimKind::fact && hasNumber(claim->text)) {
            appendLine(claim->text, claim->kind, claim->evidence, lines);
        }
    }
    // A repeated quote is told by the pair of segment and quote: joined into one string,
    // "s1" + "23 Flyer" and "s12" + "3 Flyer" would read as the same.
    std::set<std::pair<std::string, std::string>> seen;
    for (const EvidencedClaim& todo : summary.todos) {
        if (todo.origin.kind() != EvidencedClaim::Origin::Kind::transcript) continue;
        if (todo.evidence.empty()) continue;
        const Evidence& entry = todo.evidence.front();
        if (!seen.emplace(entry.segmentId, entry.quote).second) continue;
        const std::string& speaker = todo.speakerId ? *todo.speakerId : entry.speakerId;
        std::string text =
            speaker == kOwnerSpeaker ? entry.quote : std::string(kOthersTodoPrefix) + todo.text;
        appendLine(std::move(text), ClaimKind::todo, {entry}, lines);
    }
    for (const EvidencedClaim* claim : claims) {
        if (claim->kind == ClaimKind::fact && !hasNumber(claim->text)) {
            appendLine(claim->text, claim->kind, claim->evidence, lines);
        }
    }
    return lines;
}

FollowUpDraft FollowUpDraft::make(const Meeting& meeting, const MeetingSummary& summary) {
    FollowUpDraft draft;
    for (const Attendee& attendee : meeting.attendees) {
        if (!attendee.name.empty() && attendee.name != meeting.owner.name) {
            draft.to.push_back(attendee);
        }
    }
    if (draft.to.empty()) {
        draft.greeting = "Hallo,";
    } else if (draft.to.size() == 1) {
        draft.greeting = "Hallo " + firstName(draft.to.front().name) + ",";
    } else {
        draft.greeting = "Hallo zusammen,";
    }
    std::string topic;
    if (!text::trimBlanks(meeting.title).empty()) {
        topic = meeting.title;
    } else if (meeting.calendarEventTitle) {
        topic = *meeting.calendarEventTitle;
    } else {
        topic = kSubjectFallback;
    }
    draft.subject = std::string(kSubjectPrefix) + topic;
    draft.intro = kIntro;
    draft.lines = collectLines(summary);
    draft.closing = "Viele Grüße\n" + firstName(meeting.owner.name);
    return draft;
}

std::string FollowUpDraft::body() const {
    std::string out = greeting + "\n\n" + intro + "\n\n";
    for (const Line& line : lines)
        out += "- " + line.text + "\n";
    out += "\n" + closing;
    return out;
}

std::optional<Url> FollowUpDraft::mailto() const {
    std::string address = "mailto:";
    bool first = true;
    for (const Attendee& recipient : to) {
        if (!recipient.email || recipient.email->empty()) continue;
        if (!first) address += ",";
        address += encodedPart(*recipient.email);
        first = false;
    }
    address += "?subject=" + encodedPart(subject) + "&body=" + encodedPart(body());
    return Url::parse(address);
}

}  // namespace varn
