/*
 * Converts an attendee to and from JSON, with the name required and the email optional, and
 * compares and hashes both as text.
 */
#include "varn/meetings/Attendee.h"

#include "RecordSupport.h"

namespace varn {

Json Attendee::toJson() const {
    Json out{{"name", name}};
    if (email) out["email"] = *email;
    return out;
}

Attendee Attendee::fromJson(const Json& value) {
    detail::readObject(value);
    auto name = detail::readString(value, "name");
    auto email = detail::readOptionalString(value, "email");
    return Attendee(std::move(name), std::move(email));
}

bool Attendee::operator==(const Attendee& other) const {
    return text::nfcEqual(name, other.name) && detail::textEqual(email, other.email);
}

// Uses the same two fields as operator==, since equal attendees must hash alike.
std::size_t Attendee::hashValue() const {
    std::size_t seed = detail::hashText(name);
    detail::hashCombine(seed, detail::hashOptionalText(email));
    return seed;
}

}  // namespace varn
