// Stable identities for the paragraphs of a meeting's typed notes. After every change the
// caller hands in the paragraphs with the identifiers and stamps of the previous call;
// reconcile() decides which identifier each paragraph keeps (through edits, reordering and
// duplication) and when it was first typed and last edited, and notes() turns the result into
// the meeting's notes. Stateless: the caller keeps identifiers and stamps between calls.
// Callable from any thread. Texts are compared by their composed forms.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "varn/meetings/MeetingNote.h"
#include "varn/platform/Json.h"

namespace varn {

struct NoteParagraphs {
    NoteParagraphs() = delete;

    struct Paragraph {
        std::optional<std::string> id;  // from the last reconciliation; none for a new one
        std::string text;

        bool operator==(const Paragraph& other) const;
    };

    // Times are seconds from the meeting start.
    struct Stamp {
        std::optional<double> typedAt;   // when the text first became non-blank
        std::optional<double> editedAt;  // when it last changed after that
        std::string text;                // the text at its last change, untrimmed

        // "typedAt" and "editedAt" only when present.
        Json toJson() const;
        // "text" required, the times optional, other keys ignored. Throws
        // MeetingJSONCoder::DecodingError.
        static Stamp fromJson(const Json& value);

        bool operator==(const Stamp& other) const;
    };

    struct Result {
        std::vector<std::string> ids;         // one per paragraph, in paragraph order
        std::map<std::string, Stamp> stamps;  // one per identifier in `ids`

        bool operator==(const Result&) const = default;
    };

    // `newID` must give an identifier that no paragraph uses on every call; it is called once
    // for each paragraph that needs a fresh identifier, in paragraph order. Stamps of
    // identifiers that no paragraph carries any more are dropped.
    static Result reconcile(const std::vector<Paragraph>& paragraphs,
                            const std::map<std::string, Stamp>& stamps, double now,
                            const std::function<std::string()>& newID);

    // One note per identifier, in order, whose stamp exists, has a typed time and a text that
    // is not blank: the stamp's text (untrimmed), typed time and edit time.
    static std::vector<MeetingNote> notes(const std::vector<std::string>& ids,
                                          const std::map<std::string, Stamp>& stamps);
};

}  // namespace varn
