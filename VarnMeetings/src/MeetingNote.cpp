/*
 * Converts a note to and from JSON and defines its equality and hash, which both cover the same
 * four fields.
 */
#include "varn/meetings/MeetingNote.h"

#include "RecordSupport.h"

namespace varn {

Json MeetingNote::toJson() const {
    Json out{{"id", id}, {"text", text}, {"typedAtOffset", typedAtOffset}};
    // The key is left out for a note that was never given this offset, rather than written as
    // null.
    if (editedAtOffset) out["editedAtOffset"] = *editedAtOffset;
    return out;
}

MeetingNote MeetingNote::fromJson(const Json& value) {
    detail::readObject(value);
    auto id = detail::readString(value, "id");
    auto text = detail::readString(value, "text");
    const double typedAtOffset = detail::readDouble(value, "typedAtOffset");
    const auto editedAtOffset = detail::readOptionalDouble(value, "editedAtOffset");
    return MeetingNote(std::move(id), std::move(text), typedAtOffset, editedAtOffset);
}

bool MeetingNote::operator==(const MeetingNote& other) const {
    return text::nfcEqual(id, other.id) && text::nfcEqual(text, other.text) &&
           typedAtOffset == other.typedAtOffset && editedAtOffset == other.editedAtOffset;
}

// Equal notes must hash alike, so hashText has to give composed and decomposed forms of "é" one
// value, as nfcEqual treats them as the same.
std::size_t MeetingNote::hashValue() const {
    std::size_t seed = detail::hashText(id);
    detail::hashCombine(seed, detail::hashText(text));
    detail::hashCombine(seed, detail::hashNumber(typedAtOffset));
    detail::hashCombine(seed, detail::hashOptionalNumber(editedAtOffset));
    return seed;
}

}  // namespace varn
