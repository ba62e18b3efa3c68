/*
 * Finds segments, changes the privacy profile, manages how long a video is kept, and converts the
 * whole meeting to and from JSON. An empty network allowlist in the profile drives the video
 * rules: it limits retention and rules out the export to clips. changeProfile and attachVideo both
 * take their expiry from videoExpiry, which reads the current profile and retention days, so those
 * must be set before it runs.
 */
#include "varn/meetings/Meeting.h"

#include <algorithm>

#include "RecordSupport.h"
#include "varn/core/VarnDatabase.h"
#include "varn/meetings/MeetingVideo.h"

namespace varn {

std::optional<TranscriptSegment> Meeting::segment(std::string_view wanted) const {
    for (const TranscriptSegment& candidate : segments) {
        // Normalised comparison, so an id in another Unicode form is still found. The first match
        // wins and is returned as a copy; changing it does not change the meeting.
        if (text::nfcEqual(candidate.id, wanted)) return candidate;
    }
    return std::nullopt;
}

bool Meeting::changeProfile(MeetingPrivacyProfile to, const Env& env) {
    // A refused change leaves the profile and the expiry as they were.
    if (!canChange(profile, to)) return false;
    profile = to;
    // Must follow the assignment, because the cap is read from the new profile.
    capVideoExpiry(env.wallClock().now());
    return true;
}

bool Meeting::releaseToStandard() {
    // A meeting that is still running cannot be released.
    if (!endedAt) return false;
    // Only a profile that is routed to the protected database can be released; for others the call
    // changes nothing and returns false.
    if (VarnDatabase::route(profile) != VarnDatabase::Kind::protected_) return false;
    // Set directly, without asking canChange. The video expiry is not computed again, so a cap
    // applied earlier stays.
    profile = MeetingPrivacyProfile::privat;
    return true;
}

bool Meeting::canExportVideoToClips() const {
    return hasVideo() && !capabilities(profile).networkAllowlist.empty();
}

bool Meeting::videoIsExpired(Timestamp at) const {
    // A video without an expiry does not count as expired. The limit is inclusive: an expiry equal
    // to `at` has passed.
    return hasVideo() && videoExpiresAt && *videoExpiresAt <= at;
}

// The retention days stay, so a later attachVideo without days of its own falls back on them.
void Meeting::clearVideo() {
    videoFileName.reset();
    videoExpiresAt.reset();
}

Timestamp Meeting::videoExpiry(Timestamp from) const {
    // In floating point, so a huge day count cannot overflow.
    double interval =
        static_cast<double>(MeetingVideo::defaultRetentionDays) * MeetingVideo::kSecondsPerDay;
    if (videoRetentionDays) {
        // At least one day is kept: 0 or -3 days count as 1.
        interval = static_cast<double>(std::max<std::int64_t>(*videoRetentionDays, 1)) *
                   MeetingVideo::kSecondsPerDay;
    }
    const ProfileCapabilities& rules = capabilities(profile);
    // Without network access the profile's audio retention is the upper limit. If that limit is
    // one day, a wish for 30 days yields one day, while a wish below the limit is kept.
    if (rules.networkAllowlist.empty()) interval = std::min(interval, rules.audioRetention);
    return from + interval;
}

void Meeting::attachVideo(std::optional<std::int64_t> retentionDays, Timestamp finishedAt) {
    videoFileName = std::string(MeetingVideo::fileName);
    // No days given means that an earlier choice stays, not that it is erased.
    if (retentionDays) videoRetentionDays = retentionDays;
    // Has to come after the days are stored, since videoExpiry reads the member and not the
    // parameter.
    videoExpiresAt = videoExpiry(finishedAt);
}

void Meeting::capVideoExpiry(Timestamp now) {
    // A profile with a network allowlist gets no cap, and an expiry it already has is left alone.
    if (!hasVideo() || !capabilities(profile).networkAllowlist.empty()) return;
    // Counted from the end of the meeting, or from `now` while it is still running.
    const Timestamp cap = videoExpiry(endedAt.value_or(now));
    // The expiry can only move earlier: with a cap of 80, an expiry of 50 stays and one of 100
    // becomes 80. A missing one becomes the cap.
    videoExpiresAt = videoExpiresAt ? std::min(cap, *videoExpiresAt) : cap;
}

Json Meeting::toJson(const MeetingJSONCoder& coder) const {
    Json out = Json::object();
    out["schemaVersion"] = schemaVersion;
    out["id"] = id;
    out["title"] = title;
    out["startedAt"] = coder.encodeDate(startedAt);
    // Here and below, an absent optional leaves its key out. Lists are written even when empty.
    if (endedAt) out["endedAt"] = coder.encodeDate(*endedAt);
    out["profile"] = rawValue(profile);
    out["consent"] = consent.toJson(coder);
    out["owner"] = owner.toJson();
    out["attendees"] = detail::writeArray(attendees);
    if (calendarEventTitle) out["calendarEventTitle"] = *calendarEventTitle;
    out["segments"] = detail::writeArray(segments);
    out["notes"] = detail::writeArray(notes);
    out["markers"] = detail::writeArray(markers);
    if (videoFileName) out["videoFileName"] = *videoFileName;
    if (videoRetentionDays) out["videoRetentionDays"] = *videoRetentionDays;
    if (videoExpiresAt) out["videoExpiresAt"] = coder.encodeDate(*videoExpiresAt);
    return out;
}

Meeting Meeting::fromJson(const Json& value, const MeetingJSONCoder& coder) {
    using detail::atKey;
    detail::readObject(value);
    const auto date = [&](std::string_view key) {
        return atKey(key, [&] { return coder.decodeDate(json::require(value, key)); });
    };
    // A missing date gives nullopt, while a date that is present has to pass the coder just like a
    // required one.
    const auto optionalDate = [&](std::string_view key) {
        return atKey(key, [&]() -> std::optional<Timestamp> {
            const Json* found = json::optional(value, key);
            if (found == nullptr) return std::nullopt;
            return coder.decodeDate(*found);
        });
    };

    const std::int64_t schemaVersion =
        atKey("schemaVersion", [&] { return json::requireInt(value, "schemaVersion"); });
    auto id = detail::readString(value, "id");
    auto title = detail::readString(value, "title");
    const Timestamp startedAt = date("startedAt");
    const auto endedAt = optionalDate("endedAt");
    const auto profile = detail::readEnum<MeetingPrivacyProfile>(value, "profile");
    auto consent = atKey(
        "consent", [&] { return ConsentRecord::fromJson(json::require(value, "consent"), coder); });
    auto owner = atKey("owner", [&] { return Attendee::fromJson(json::require(value, "owner")); });
    auto attendees = detail::readArray<Attendee>(
        value, "attendees", [](const Json& item) { return Attendee::fromJson(item); });
    auto calendarEventTitle = detail::readOptionalString(value, "calendarEventTitle");
    auto segments = detail::readArray<TranscriptSegment>(
        value, "segments", [](const Json& item) { return TranscriptSegment::fromJson(item); });
    auto notes = detail::readArray<MeetingNote>(
        value, "notes", [](const Json& item) { return MeetingNote::fromJson(item); });
    auto markers = detail::readArray<TimelineMarker>(
        value, "markers", [](const Json& item) { return TimelineMarker::fromJson(item); });
    auto videoFileName = detail::readOptionalString(value, "videoFileName");
    const auto videoRetentionDays =
        atKey("videoRetentionDays", [&] { return json::optionalInt(value, "videoRetentionDays"); });
    const auto videoExpiresAt = optionalDate("videoExpiresAt");

    // The designated initialisers must keep the order in which the members are declared, so a new
    // member goes at its declared place. The stored expiry is taken over as read, with no new
    // calculation against the profile.
    return Meeting{.schemaVersion = schemaVersion,
                   .id = std::move(id),
                   .title = std::move(title),
                   .startedAt = startedAt,
                   .endedAt = endedAt,
                   .profile = profile,
                   .consent = std::move(consent),
                   .owner = std::move(owner),
                   .attendees = std::move(attendees),
                   .calendarEventTitle = std::move(calendarEventTitle),
                   .segments = std::move(segments),
                   .notes = std::move(notes),
                   .markers = std::move(markers),
                   .videoFileName = std::move(videoFileName),
                   .videoRetentionDays = videoRetentionDays,
                   .videoExpiresAt = videoExpiresAt};
}

}  // namespace varn
