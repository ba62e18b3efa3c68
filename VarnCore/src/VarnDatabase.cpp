#include "varn/core/VarnDatabase.h"

namespace varn {

VarnDatabase::Kind VarnDatabase::route(std::optional<MeetingPrivacyProfile> profile) {
    if (!profile) return Kind::standard;
    switch (*profile) {
        case MeetingPrivacyProfile::plenth:
        case MeetingPrivacyProfile::kunde: return Kind::protected_;
        case MeetingPrivacyProfile::privat:
        case MeetingPrivacyProfile::mireth: return Kind::standard;
    }
    return Kind::standard;
}

}  // namespace varn
