// A statement that note synthesis adds to a meeting's notes: a short text of a known kind,
// marked with where it came from (a typed note or the transcript) and backed by verbatim
// quotes. A plain value; any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "varn/meetings/Evidence.h"
#include "varn/platform/Enum.h"
#include "varn/platform/Json.h"

namespace varn {

struct EvidencedClaim {
    // Made from text with fromRawValue<Kind>, which compares exactly (letter case counts).
    enum class Kind { fact, decision, todo };

    class Origin {
    public:
        enum class Kind { userNote, transcript };

        // The claim states what the user typed in that note.
        static Origin userNote(std::string noteId) {
            return Origin(Kind::userNote, std::move(noteId));
        }
        // Taken from the transcript; it must be backed by evidence.
        static Origin transcript() { return Origin(Kind::transcript, std::nullopt); }

        Kind kind() const { return kind_; }
        // The note of a userNote origin; absent for transcript.
        const std::optional<std::string>& noteId() const { return noteId_; }

        // {"userNote": {"noteId": N}} or {"transcript": {}}.
        Json toJson() const;
        // Only "userNote" and "transcript" count as keys; not exactly one of them fails with
        // json::kInvalidNumberOfKeys. Throws MeetingJSONCoder::DecodingError.
        static Origin fromJson(const Json& value);

        bool operator==(const Origin& other) const;
        std::size_t hashValue() const;

    private:
        Origin(Kind kind, std::optional<std::string> noteId)
            : kind_(kind), noteId_(std::move(noteId)) {}

        Kind kind_;
        std::optional<std::string> noteId_;
    };

    std::string text;
    Kind kind = Kind::fact;
    Origin origin = Origin::transcript();
    std::vector<Evidence> evidence;  // in the order its maker gave; may be empty
    // Whom the claim is attributed to (for a to-do, who committed to it).
    std::optional<std::string> speakerId;

    EvidencedClaim(std::string text, Kind kind, Origin origin, std::vector<Evidence> evidence,
                   std::optional<std::string> speakerId = std::nullopt)
        : text(std::move(text)),
          kind(kind),
          origin(std::move(origin)),
          evidence(std::move(evidence)),
          speakerId(std::move(speakerId)) {}

    // "evidence" always (empty array when none), "speakerId" only when present.
    Json toJson() const;
    // Throws MeetingJSONCoder::DecodingError naming the failing key and its path.
    static EvidencedClaim fromJson(const Json& value);

    bool operator==(const EvidencedClaim& other) const;
    std::size_t hashValue() const;
};

template <>
struct EnumTraits<EvidencedClaim::Kind> {
    static constexpr std::string_view name = "Kind";
    static constexpr std::array cases{
        EnumCase{EvidencedClaim::Kind::fact, "fact"},
        EnumCase{EvidencedClaim::Kind::decision, "decision"},
        EnumCase{EvidencedClaim::Kind::todo, "todo"},
    };
};

}  // namespace varn

template <>
struct std::hash<varn::EvidencedClaim::Origin> {
    std::size_t operator()(const varn::EvidencedClaim::Origin& value) const {
        return value.hashValue();
    }
};

template <>
struct std::hash<varn::EvidencedClaim> {
    std::size_t operator()(const varn::EvidencedClaim& value) const { return value.hashValue(); }
};
