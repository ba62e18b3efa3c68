/*
 * Keeps typing and editing times attached to the paragraphs of a note while its text changes.
 * reconcile settles which paragraph owns each identifier, carries the old stamp over or starts a
 * new one, and returns the identifiers in paragraph order with a rebuilt stamp map. notes then
 * takes such identifiers and stamps and produces the meeting notes. Nothing is remembered between
 * calls, so times survive only if the returned stamps are passed to the next reconcile.
 */
#include "varn/meetings/NoteParagraphs.h"

#include <cstddef>
#include <unordered_map>

#include "RecordSupport.h"
#include "varn/platform/Text.h"

namespace varn {

namespace {

using Stamp = NoteParagraphs::Stamp;

// Blank: nothing left after trimming the space separators and tabs; line breaks count as text.
bool isBlank(const std::string& text) {
    return text::isBlankOnly(text);
}

const Stamp* find(const std::map<std::string, Stamp>& stamps, const std::string& id) {
    const auto it = stamps.find(id);
    return it == stamps.end() ? nullptr : &it->second;
}

Stamp restamp(const Stamp& start, const std::string& text, double now) {
    // Blanking a paragraph drops its times, so text typed there later counts as new, not as an
    // edit.
    if (isBlank(text)) return Stamp{};
    if (!start.typedAt) return Stamp{now, std::nullopt, text};
    // Canonically equivalent text is no edit; the old stamp is returned whole, including its
    // stored spelling.
    if (text::nfcEqual(text, start.text)) return start;
    // Typed at 10 and changed at 25 gives typedAt 10, editedAt 25; another change at 40 replaces
    // only the 25.
    return Stamp{start.typedAt, now, text};
}

}  // namespace

bool NoteParagraphs::Paragraph::operator==(const Paragraph& other) const {
    // A missing identifier differs from an empty one.
    if (id.has_value() != other.id.has_value()) return false;
    if (id && !text::nfcEqual(*id, *other.id)) return false;
    return text::nfcEqual(text, other.text);
}

bool NoteParagraphs::Stamp::operator==(const Stamp& other) const {
    return typedAt == other.typedAt && editedAt == other.editedAt &&
           text::nfcEqual(text, other.text);
}

Json NoteParagraphs::Stamp::toJson() const {
    Json out{{"text", text}};
    // Unset times are left out of the object instead of being written as null.
    if (typedAt) out["typedAt"] = *typedAt;
    if (editedAt) out["editedAt"] = *editedAt;
    return out;
}

NoteParagraphs::Stamp NoteParagraphs::Stamp::fromJson(const Json& value) {
    detail::readObject(value);
    Stamp stamp;
    stamp.text = detail::readString(value, "text");
    stamp.typedAt = detail::readOptionalDouble(value, "typedAt");
    stamp.editedAt = detail::readOptionalDouble(value, "editedAt");
    return stamp;
}

NoteParagraphs::Result NoteParagraphs::reconcile(const std::vector<Paragraph>& paragraphs,
                                                 const std::map<std::string, Stamp>& stamps,
                                                 double now,
                                                 const std::function<std::string()>& newID) {
    Result result;
    // The result starts empty, so stamps of identifiers that no longer occur are dropped, here all
    // of them.
    if (paragraphs.empty()) return result;

    // Which paragraph keeps each identifier. A later copy takes it over only when the earlier
    // owner was edited away from the stamp's text while the copy still holds that text.
    std::unordered_map<std::string, std::size_t> owners;
    for (std::size_t index = 0; index < paragraphs.size(); ++index) {
        const Paragraph& paragraph = paragraphs[index];
        if (!paragraph.id) continue;
        const auto [it, inserted] = owners.try_emplace(*paragraph.id, index);
        if (inserted) continue;
        const Stamp* old = find(stamps, *paragraph.id);
        // With the stamp "Hi" and two copies reading "Hi there" and "Hi", the second becomes
        // owner; if both read "Hi", the first keeps the identifier. Without a stamp the first copy
        // stays owner.
        if (old != nullptr && !text::nfcEqual(paragraphs[it->second].text, old->text) &&
            text::nfcEqual(paragraph.text, old->text)) {
            it->second = index;
        }
    }

    result.ids.reserve(paragraphs.size());
    for (std::size_t index = 0; index < paragraphs.size(); ++index) {
        const Paragraph& paragraph = paragraphs[index];
        std::string id;
        Stamp start;
        if (paragraph.id && owners.at(*paragraph.id) == index) {
            id = *paragraph.id;
            if (const Stamp* old = find(stamps, id)) start = *old;
        } else {
            // A paragraph with no identifier, or one that lost it to another copy, keeps the empty
            // start stamp and is timed as new. newID must not repeat an identifier in use, because
            // the stamp map holds one entry per identifier.
            id = newID();
        }
        // Must come before the push_back, which moves id away.
        result.stamps[id] = restamp(start, paragraph.text, now);
        result.ids.push_back(std::move(id));
    }
    return result;
}

std::vector<MeetingNote> NoteParagraphs::notes(const std::vector<std::string>& ids,
                                               const std::map<std::string, Stamp>& stamps) {
    std::vector<MeetingNote> out;
    for (const std::string& id : ids) {
        const Stamp* stamp = find(stamps, id);
        // Skipped identifiers leave no gap, so the result may be shorter than ids.
        if (stamp == nullptr || !stamp->typedAt || isBlank(stamp->text)) continue;
        out.emplace_back(id, stamp->text, *stamp->typedAt, stamp->editedAt);
    }
    return out;
}

}  // namespace varn
