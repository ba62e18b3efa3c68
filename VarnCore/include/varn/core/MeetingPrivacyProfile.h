// The four privacy profiles of meetings and clips and what each allows: the single place
// that decides what may leave the machine. Pure computation; callable from any thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "varn/platform/Enum.h"

namespace varn {

// Strictest first; this is also the order of allCases().
enum class MeetingPrivacyProfile { plenth, kunde, privat, mireth };

enum class CloudLLMRule { never, perMeetingClick, allowed };

// Whether the content of protected meetings and clips is shown to agents: withheld, unless the
// agent server runs with --include-protected.
enum class ProtectedContent { withheld, included };

template <>
struct EnumTraits<MeetingPrivacyProfile> {
    static constexpr std::string_view name = "MeetingPrivacyProfile";
    static constexpr std::array cases{
        EnumCase{MeetingPrivacyProfile::plenth, "plenth"},
        EnumCase{MeetingPrivacyProfile::kunde, "kunde"},
        EnumCase{MeetingPrivacyProfile::privat, "privat"},
        EnumCase{MeetingPrivacyProfile::mireth, "mireth"},
    };
};

template <>
struct EnumTraits<CloudLLMRule> {
    static constexpr std::string_view name = "CloudLLMRule";
    static constexpr std::array cases{
        EnumCase{CloudLLMRule::never, "never"},
        EnumCase{CloudLLMRule::perMeetingClick, "perMeetingClick"},
        EnumCase{CloudLLMRule::allowed, "allowed"},
    };
};

struct ProfileCapabilities {
    std::set<std::string> networkAllowlist{};  // lower-case hosts; empty keeps everything local
    CloudLLMRule cloudLLM = CloudLLMRule::never;
    bool studioTranscript = false;
    bool studioAudio = false;
    bool cloudEmbeddings = false;
    double audioRetention = 0;  // seconds
    bool operator==(const ProfileCapabilities&) const = default;
};

// How a cloud request came about: a profile that asks for a click per meeting permits only
// requests the user clicked for.
enum class PermitRequest { automatic, userClicked };

// Permission to reach one language-model host for one profile; only cloudPermit() makes one.
class CloudPermit {
public:
    MeetingPrivacyProfile profile() const { return profile_; }
    const std::string& host() const { return host_; }
    bool operator==(const CloudPermit&) const = default;

private:
    friend std::optional<CloudPermit> cloudPermit(MeetingPrivacyProfile, std::string_view,
                                                  PermitRequest);
    CloudPermit(MeetingPrivacyProfile profile, std::string host)
        : profile_(profile), host_(std::move(host)) {}
    MeetingPrivacyProfile profile_;
    std::string host_;
};

// The language-model API hosts that the open profiles may reach.
inline constexpr std::array<std::string_view, 2> kLanguageModelHosts{"api.openai.com",
                                                                     "api.anthropic.com"};

int strictness(MeetingPrivacyProfile profile);
// True when `target` is at least as strict as `profile`.
bool canChange(MeetingPrivacyProfile profile, MeetingPrivacyProfile target);
// Folder name; for kunde it reads VARN_KUNDE_FOLDER on every call.
std::string folderName(MeetingPrivacyProfile profile);
const ProfileCapabilities& capabilities(MeetingPrivacyProfile profile);
bool allowsMeetingVideo(MeetingPrivacyProfile profile);
bool canExportVideoToClips(MeetingPrivacyProfile profile);
// Local-only: an empty network allow-list. Protected: the cloud rule is never.
bool isLocalOnly(MeetingPrivacyProfile profile);
bool isProtected(MeetingPrivacyProfile profile);

// A permit for an https request to an allow-listed host; no value otherwise.
std::optional<CloudPermit> cloudPermit(MeetingPrivacyProfile profile, std::string_view url,
                                       PermitRequest request);

}  // namespace varn
