/*
 * Gives each meeting profile a fixed row of capabilities and derives the yes-or-no questions about
 * it from that row. cloudPermit checks a URL and the kind of request against the row before it
 * hands out a permit. strictness ranks the profiles separately, for canChange alone.
 */
#include "varn/core/MeetingPrivacyProfile.h"

#include <cstdlib>

#include "varn/platform/EnvironmentVariables.h"
#include "varn/platform/Text.h"
#include "varn/platform/Url.h"

namespace varn {

namespace {

std::set<std::string> languageModelHosts() {
    return {kLanguageModelHosts.begin(), kLanguageModelHosts.end()};
}

}  // namespace

int strictness(MeetingPrivacyProfile profile) {
    switch (profile) {
        case MeetingPrivacyProfile::plenth:
            return 4;
        case MeetingPrivacyProfile::kunde:
            return 3;
        case MeetingPrivacyProfile::privat:
            return 2;
        case MeetingPrivacyProfile::mireth:
            return 1;
    }
    // A value outside the enum ranks as strictest, in line with capabilities, which falls back to
    // the plenth row.
    return 4;
}

// A meeting may keep its profile or move to a stricter one: kunde (3) to plenth (4) is allowed,
// kunde to privat (2) is not.
bool canChange(MeetingPrivacyProfile profile, MeetingPrivacyProfile target) {
    return strictness(target) >= strictness(profile);
}

std::string folderName(MeetingPrivacyProfile profile) {
    switch (profile) {
        case MeetingPrivacyProfile::plenth:
            return "PLENTH";
        case MeetingPrivacyProfile::kunde:
            // A variable that is unset or holds only blanks falls through to the built-in name.
            if (const auto value = environment::get("VARN_KUNDE_FOLDER")) {
                const std::string_view trimmed = text::trimBlanks(*value);
                if (!trimmed.empty()) return std::string(trimmed);
            }
            return "Kunde";
        case MeetingPrivacyProfile::privat:
            return "Personal";
        case MeetingPrivacyProfile::mireth:
            return "Mireth";
    }
    return "Kunde";
}

// The rows are static, so the returned reference stays valid after the call and callers may hold
// on to it.
const ProfileCapabilities& capabilities(MeetingPrivacyProfile profile) {
    static const ProfileCapabilities plenth{.networkAllowlist = {},
                                            .cloudLLM = CloudLLMRule::never,
                                            .studioTranscript = true,
                                            .studioAudio = false,
                                            .cloudEmbeddings = false,
                                            .audioRetention = 7200};
    static const ProfileCapabilities kunde{.networkAllowlist = {},
                                           .cloudLLM = CloudLLMRule::never,
                                           .studioTranscript = true,
                                           .studioAudio = false,
                                           .cloudEmbeddings = false,
                                           .audioRetention = 86400};
    static const ProfileCapabilities privat{.networkAllowlist = languageModelHosts(),
                                            .cloudLLM = CloudLLMRule::perMeetingClick,
                                            .studioTranscript = true,
                                            .studioAudio = true,
                                            .cloudEmbeddings = false,
                                            .audioRetention = 86400};
    static const ProfileCapabilities mireth{.networkAllowlist = languageModelHosts(),
                                            .cloudLLM = CloudLLMRule::allowed,
                                            .studioTranscript = true,
                                            .studioAudio = true,
                                            .cloudEmbeddings = true,
                                            .audioRetention = 604800};
    switch (profile) {
        case MeetingPrivacyProfile::plenth:
            return plenth;
        case MeetingPrivacyProfile::kunde:
            return kunde;
        case MeetingPrivacyProfile::privat:
            return privat;
        case MeetingPrivacyProfile::mireth:
            return mireth;
    }
    return plenth;
}

// Follows the allowlist and has no switch of its own, so plenth and kunde, whose lists are empty,
// get no video. Filling such a list would also turn video on.
bool allowsMeetingVideo(MeetingPrivacyProfile profile) {
    return !capabilities(profile).networkAllowlist.empty();
}

bool canExportVideoToClips(MeetingPrivacyProfile profile) {
    return allowsMeetingVideo(profile);
}

bool isLocalOnly(MeetingPrivacyProfile profile) {
    return capabilities(profile).networkAllowlist.empty();
}

// Looks at the language model rule, while isLocalOnly looks at the allowlist. Both hold for plenth
// and kunde in the rows above, but changing one field does not move the other answer.
bool isProtected(MeetingPrivacyProfile profile) {
    return capabilities(profile).cloudLLM == CloudLLMRule::never;
}

// All conditions must hold: a URL that parses and has a host, https, a listed host, and a rule
// that permits this request.
std::optional<CloudPermit> cloudPermit(MeetingPrivacyProfile profile, std::string_view url,
                                       PermitRequest request) {
    const ProfileCapabilities& row = capabilities(profile);
    const auto parsed = Url::parse(url);
    if (!parsed || !parsed->host) return std::nullopt;
    // The set lookup is exact, so the host is lowercased first. A subdomain of a listed host does
    // not match.
    std::string host = text::lowercased(*parsed->host);
    if (parsed->scheme != "https") return std::nullopt;
    if (!row.networkAllowlist.contains(host)) return std::nullopt;
    switch (row.cloudLLM) {
        case CloudLLMRule::never:
            return std::nullopt;
        case CloudLLMRule::perMeetingClick:
            // For privat a listed host is not enough; the request must also come from the user's
            // click.
            if (request != PermitRequest::userClicked) return std::nullopt;
            break;
        case CloudLLMRule::allowed:
            break;
    }
    // The permit carries the lowercased host that was checked, not the whole URL.
    return CloudPermit(profile, std::move(host));
}

}  // namespace varn
