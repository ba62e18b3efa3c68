// The readable texts of a meeting bundle: the summary markdown (also the `summary_markdown`
// member of note.json and part of the content revision), the plain summary text, and the
// markdown files summary.md, notes.md, metadata.md and transcript.md with their front matter.
// Every text is made of lines joined by line feeds; no carriage return is ever written.
// A namespace of pure operations over values; any thread, nothing throws.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "varn/meetings/Evidence.h"
#include "varn/meetings/Meeting.h"
#include "varn/meetings/MeetingSummary.h"
#include "varn/platform/Json.h"

namespace varn {

class GranolaBundleMarkdown {
public:
    GranolaBundleMarkdown() = delete;

    // The markdown file a front matter block opens; it gives the title's word and the type line.
    enum class Document { summary, notes, metadata, transcript };

    // The bullets with their claims and citations, then the to-dos, the gaps and the unsure
    // claims, each section only when it has entries. The meeting is used only to find the
    // segment behind a piece of evidence.
    static std::string summaryMarkdown(const MeetingSummary& summary, const Meeting& meeting);
    // Each bullet's text followed by its claims as indented list lines; no citations.
    static std::string summaryText(const MeetingSummary& summary);

    // "---", title, type, source, source id, status, created, date, time zone, the extra lines
    // and "---", each followed by a line feed.
    static std::string frontMatter(std::string_view title, Document document,
                                   std::string_view exportID, std::string_view date,
                                   const std::vector<std::string>& extraLines = {});
    // summary.md: the front matter, then the summary markdown without its trailing white space,
    // then one line feed.
    static std::string summaryFile(const MeetingSummary& summary, const Meeting& meeting,
                                   std::string_view exportID, std::string_view date);
    // notes.md: the front matter, "# Notizen" and one line per typed note with its clock time.
    static std::string notesMarkdown(const Meeting& meeting, std::string_view frontMatter);
    // metadata.md from the note object of note.json.
    static std::string metadataMarkdown(const Json& note, std::string_view date);
    // The speaker lines of transcript.md's front matter: how far the speakers are identified.
    static std::vector<std::string> speakerIdentityLines(const Meeting& meeting);
    // transcript.md from the note object; empty when the note object has no transcript entries.
    static std::string transcriptMarkdown(const Json& note, std::string_view date,
                                          const std::vector<std::string>& speakerLines);

    // --- Building blocks ---
    // The text as a JSON string literal with "/" left as it is.
    static std::string quotedScalar(std::string_view text);
    // A member of the note object as shown to readers: "None" when missing (nullptr) or null,
    // a text as it is, anything else in its compact JSON form.
    static std::string displayValue(const Json* member);
    // "key:" and one quoted list line per non-empty item; no lines when every item is empty.
    static std::vector<std::string> yamlList(std::string_view key,
                                             const std::vector<std::string>& items);
    // "[mm:ss, Speaker]" of the first piece of evidence; empty for no evidence.
    static std::string citation(const std::vector<Evidence>& evidence, const Meeting& meeting);
};

}  // namespace varn
