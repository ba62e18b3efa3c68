// One transcribed stretch of speech of a meeting: its track, speaker, times (seconds from the
// meeting start), words, confidence and echo flags. A plain value; any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "varn/meetings/AudioSource.h"
#include "varn/meetings/SpeakerAttribution.h"
#include "varn/meetings/SpeakerRole.h"
#include "varn/platform/Json.h"

namespace varn {

struct TranscriptSegment {
    // A mark on a segment. The only case is suspectedEcho(of:), naming the segment this one
    // is suspected to echo.
    struct Flag {
        std::string of;

        static Flag suspectedEcho(std::string of) { return Flag{std::move(of)}; }

        // {"suspectedEcho": {"of": S}}
        Json toJson() const;
        // The one-key rule with the single case "suspectedEcho"; "of" is required.
        static Flag fromJson(const Json& value);

        bool operator==(const Flag& other) const;
        std::size_t hashValue() const;
    };

    std::string id;
    AudioSource source;
    SpeakerAttribution attribution;
    double t0 = 0;
    double t1 = 0;
    std::string text;
    float confidence = 0;
    std::vector<Flag> flags;

    TranscriptSegment(std::string id, AudioSource source, SpeakerAttribution attribution, double t0,
                      double t1, std::string text, float confidence, std::vector<Flag> flags)
        : id(std::move(id)),
          source(std::move(source)),
          attribution(std::move(attribution)),
          t0(t0),
          t1(t1),
          text(std::move(text)),
          confidence(confidence),
          flags(std::move(flags)) {}

    // Every flag is a suspected-echo flag, so any flag makes the segment a suspected echo.
    bool isSuspectedEcho() const { return !flags.empty(); }

    // Whose speech this is, by track: me (microphone), them (system audio, with or without a
    // process), room.
    SpeakerRole role() const;

    // Every key always written, "flags" also when empty. Throws JsonError for a non-finite
    // time or confidence only when the result is serialised.
    Json toJson() const;
    // Every key required; throws MeetingJSONCoder::DecodingError.
    static TranscriptSegment fromJson(const Json& value);

    bool operator==(const TranscriptSegment& other) const;
    std::size_t hashValue() const;
};

}  // namespace varn

template <>
struct std::hash<varn::TranscriptSegment::Flag> {
    std::size_t operator()(const varn::TranscriptSegment::Flag& value) const {
        return value.hashValue();
    }
};

template <>
struct std::hash<varn::TranscriptSegment> {
    std::size_t operator()(const varn::TranscriptSegment& value) const { return value.hashValue(); }
};
