/*
 * Holds the rule for when a consent is complete, and converts, compares and hashes the record.
 * Neither toJson nor fromJson asks isValid, so an incomplete record can be stored and loaded, and
 * the caller has to check it. Dates pass through the coder that the caller hands in.
 */
#include "varn/meetings/ConsentRecord.h"

#include "RecordSupport.h"

namespace varn {

bool ConsentRecord::isValid() const {
    // Without stored audio there is nothing that needs a consent time or channel.
    if (mode == RecordingMode::memoryOnlyTranscript) return true;
    // A time without a channel, or a channel without a time, is not enough.
    return givenAt.has_value() && by != Channel::none;
}

Json ConsentRecord::toJson(const MeetingJSONCoder& coder) const {
    Json out = Json::object();
    out["mode"] = rawValue(mode);
    // A missing time or notice leaves its key out instead of writing null.
    if (givenAt) out["givenAt"] = coder.encodeDate(*givenAt);
    out["by"] = rawValue(by);
    if (noticeText) out["noticeText"] = *noticeText;
    return out;
}

ConsentRecord ConsentRecord::fromJson(const Json& value, const MeetingJSONCoder& coder) {
    detail::readObject(value);
    const auto mode = detail::readEnum<RecordingMode>(value, "mode");
    const auto givenAt = detail::atKey("givenAt", [&]() -> std::optional<Timestamp> {
        const Json* date = json::optional(value, "givenAt");
        // A missing time is no error here; isValid later judges it by the mode.
        if (date == nullptr) return std::nullopt;
        return coder.decodeDate(*date);
    });
    const auto by = detail::readEnum<Channel>(value, "by");
    auto noticeText = detail::readOptionalString(value, "noticeText");
    return ConsentRecord(mode, givenAt, by, std::move(noticeText));
}

bool ConsentRecord::operator==(const ConsentRecord& other) const {
    return mode == other.mode && givenAt == other.givenAt && by == other.by &&
           detail::textEqual(noticeText, other.noticeText);
}

std::size_t ConsentRecord::hashValue() const {
    std::size_t seed = static_cast<std::size_t>(mode);
    // Takes in the same four fields as operator==. A field that only the hash used would make
    // equal records hash apart.
    detail::hashCombine(seed, detail::hashOptionalNumber(givenAt));
    detail::hashCombine(seed, static_cast<std::size_t>(by));
    detail::hashCombine(seed, detail::hashOptionalText(noticeText));
    return seed;
}

}  // namespace varn
