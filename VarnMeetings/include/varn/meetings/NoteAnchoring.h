// Anchoring of typed notes in the transcript: for every note, the segments spoken around its
// typing time and, ranked by shared keywords, the segments that serve as its evidence (from the
// window, else from the whole meeting). The scope tells a summary's bullets where the evidence
// was found. Pure operations over values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "varn/meetings/MeetingNote.h"
#include "varn/meetings/TranscriptSegment.h"
#include "varn/platform/Enum.h"
#include "varn/platform/Json.h"

namespace varn {

struct NoteAnchoring {
    enum class Scope {
        window,  // segments spoken around the note's typing time
        global,  // the whole meeting, because no segment of the window matched
        none,    // no evidence
    };

    // Seconds around a note's typing time whose speech may belong to the note.
    struct Window {
        double before = 120;
        double after = 20;
    };

    // The evidence found for one note.
    struct Anchor {
        std::string noteId;
        Scope scope = Scope::none;
        std::vector<std::string> segmentIds;        // best first, at most maxEvidence
        std::vector<std::string> windowSegmentIds;  // every segment of the note's window, in order

        // The four keys, always written.
        Json toJson() const;
        // Every key required (null counts as missing); throws MeetingJSONCoder::DecodingError
        // with the path of the failing value.
        static Anchor fromJson(const Json& value);

        // Ids compare by their composed forms.
        bool operator==(const Anchor& other) const;
    };

    // One anchor per note, in note order. Echo-flagged segments never count. A segment belongs
    // to the window of the note whose typing time is nearest to the segment's middle, speech
    // after the typing time counting double, the earlier note winning a tie; a segment whose
    // times are not numbers belongs to none. A negative maxEvidence counts as 0. Never fails.
    static std::vector<Anchor> anchor(const std::vector<MeetingNote>& notes,
                                      const std::vector<TranscriptSegment>& segments,
                                      const Window& window, std::int64_t maxEvidence);
};

// JSON form: the raw value; any other text fails to decode.
template <>
struct EnumTraits<NoteAnchoring::Scope> {
    static constexpr std::string_view name = "Scope";
    static constexpr std::array cases{
        EnumCase{NoteAnchoring::Scope::window, "window"},
        EnumCase{NoteAnchoring::Scope::global, "global"},
        EnumCase{NoteAnchoring::Scope::none, "none"},
    };
};

}  // namespace varn
