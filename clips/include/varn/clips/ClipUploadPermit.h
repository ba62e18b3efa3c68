// Permission to upload a clip of one profile to one https host; only
// `ClipSharePolicy::uploadPermit` makes one. The clip uploader holds it for its requests.
// A plain value; any thread.
#pragma once

#include <string>

#include "varn/core/MeetingPrivacyProfile.h"

namespace varn {

class ClipUploadPermit {
public:
    MeetingPrivacyProfile profile() const { return profile_; }
    const std::string& host() const { return host_; }  // lower case

    bool operator==(const ClipUploadPermit&) const = default;

private:
    friend class ClipSharePolicy;
    ClipUploadPermit(MeetingPrivacyProfile profile, std::string host)
        : profile_(profile), host_(std::move(host)) {}

    MeetingPrivacyProfile profile_;
    std::string host_;
};

}  // namespace varn
