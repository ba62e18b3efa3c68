/*
 * Builds the metadata that describes a shared clip and serialises it within a byte limit. make()
 * picks and shortens the chapters, transcript lines and title; toJson() and fromJson() convert the
 * result field by field. encoded() tries the whole object first, then shorter copies from
 * encodedPrefix(), giving up transcript lines before chapters, and throws when even the copy
 * without both is too large.
 */
#include "varn/sharing/ClipWorkerMeta.h"

#include <cmath>
#include <functional>
#include <set>

#include "varn/clips/ClipShareError.h"
#include "varn/clips/ClipTranscript.h"
#include "varn/platform/Enum.h"
#include "varn/platform/Text.h"

namespace varn {

namespace {

// One decimal, halves away from zero; negative and not-a-number times are 0.
double rounded(double seconds) {
    // Not-a-number needs its own test, because it compares false with everything and would pass
    // the check for negatives.
    if (std::isnan(seconds) || seconds < 0) return 0;
    // For example 0.25 becomes 2.5, rounds to 3 and gives 0.3.
    return std::round(seconds * 10) / 10;
}

std::string trimmed(std::string_view text) {
    return std::string(text::trimWhitespace(text));
}

// The largest count in [0, count] whose encoding fits; `fits` is monotone in the count.
std::size_t largestFitting(std::size_t count, const std::function<bool(std::size_t)>& fits) {
    std::size_t low = 0;
    std::size_t high = count;
    while (low < high) {
        // The added 1 rounds the middle up. With low 3 and high 4 it tests 4; rounding down would
        // test 3 again and, if 3 fits, never end.
        const std::size_t middle = low + (high - low + 1) / 2;
        if (fits(middle)) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    // A result of 0 has not been tested, since the middle is at least 1. Callers have to check the
    // zero case themselves.
    return low;
}

}  // namespace

ClipWorkerMeta ClipWorkerMeta::make(const ClipManifest& shared, const ClipTrim& original,
                                    const std::vector<ClipTranscriptSegment>& segments,
                                    std::string lang) {
    const auto inside = ClipTranscript::contained(segments, original);
    // Holds the whole trimmed texts, so a quote must equal a complete segment, case included.
    // Segments past kMaxSegments count here too, although the transcript below leaves them out.
    std::set<std::string> known;
    for (const auto& segment : inside) {
        auto text = trimmed(segment.text);
        if (!text.empty()) known.insert(std::move(text));
    }

    ClipWorkerMeta meta;
    std::size_t number = 0;
    for (const auto& marker : shared.markers) {
        if (meta.chapters.size() == kMaxChapters) break;
        ++number;
        // A quote names the chapter only when it is words of the shared transcript.
        std::string label;
        if (marker.quote) {
            auto quote = trimmed(*marker.quote);
            if (!quote.empty() && known.contains(quote)) label = std::move(quote);
        }
        // The number is the marker's position, counting quoted markers as well: a quoted first
        // marker and a plain second one give the quote and then "Markierung 2".
        if (label.empty()) label = "Markierung " + std::to_string(number);
        meta.chapters.push_back(
            {.t = rounded(marker.time), .title = text::graphemePrefix(label, kMaxTitleCharacters)});
    }
    // The cap applies before blank segments are skipped, so blanks use up places and the
    // transcript can end up shorter than the cap.
    const std::size_t used = std::min(inside.size(), kMaxSegments);
    for (std::size_t i = 0; i < used; ++i) {
        const auto text = trimmed(inside[i].text);
        if (text.empty()) continue;
        meta.transcript.push_back({.t = rounded(inside[i].start),
                                   .text = text::graphemePrefix(text, kMaxLineCharacters)});
    }
    meta.title = text::graphemePrefix(shared.displayTitle(), kMaxTitleCharacters);
    meta.lang = std::move(lang);
    meta.privacy = std::string(rawValue(shared.profile));
    return meta;
}

Json ClipWorkerMeta::toJson() const {
    Json chapterList = Json::array();
    for (const auto& chapter : chapters) {
        chapterList.push_back(Json{{"t", chapter.t}, {"title", chapter.title}});
    }
    Json lineList = Json::array();
    for (const auto& line : transcript) {
        lineList.push_back(Json{{"t", line.t}, {"text", line.text}});
    }
    Json object{{"chapters", std::move(chapterList)},
                {"lang", lang},
                {"privacy", privacy},
                {"title", title},
                {"transcript", std::move(lineList)}};
    // The key is written only when the flag is set. make() leaves it unset, so a clip that fits
    // whole is encoded without it.
    if (truncated) object["truncated"] = *truncated;
    return object;
}

// Takes texts, times and counts as they stand in the JSON; the rounding and the length caps belong
// to make().
ClipWorkerMeta ClipWorkerMeta::fromJson(const Json& value) {
    json::requireObject(value);
    ClipWorkerMeta meta;
    meta.title = json::requireString(value, "title");
    meta.lang = json::requireString(value, "lang");
    meta.privacy = json::requireString(value, "privacy");
    const Json& chapterList = json::require(value, "chapters");
    if (!chapterList.is_array())
        throw JsonError("Expected to decode Array but found another type.");
    for (const auto& chapter : chapterList) {
        json::requireObject(chapter);
        meta.chapters.push_back({.t = json::requireDouble(chapter, "t"),
                                 .title = json::requireString(chapter, "title")});
    }
    const Json& lineList = json::require(value, "transcript");
    if (!lineList.is_array()) throw JsonError("Expected to decode Array but found another type.");
    for (const auto& line : lineList) {
        json::requireObject(line);
        meta.transcript.push_back(
            {.t = json::requireDouble(line, "t"), .text = json::requireString(line, "text")});
    }
    meta.truncated = json::optionalBool(value, "truncated");
    return meta;
}

// Encodes a copy with only the first lines and chapters, leaving this object unchanged. Counts
// above the real sizes are clamped, so the iterators stay in range.
std::string ClipWorkerMeta::encodedPrefix(std::size_t lines, std::size_t chapterCount) const {
    ClipWorkerMeta copy;
    copy.title = title;
    copy.lang = lang;
    copy.privacy = privacy;
    copy.chapters.assign(chapters.begin(), chapters.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                  chapterCount, chapters.size())));
    copy.transcript.assign(
        transcript.begin(),
        transcript.begin() + static_cast<std::ptrdiff_t>(std::min(lines, transcript.size())));
    // The flag is set before dumping, so its own bytes are part of the size that encoded()
    // measures.
    copy.truncated = true;
    return json::dump(copy.toJson());
}

// The limit counts bytes of the JSON text, not characters, so accented letters and escapes can use
// up more of it than their number suggests.
std::string ClipWorkerMeta::encoded(std::size_t limit) const {
    std::string whole = json::dump(toJson());
    if (whole.size() <= limit) return whole;

    const auto fits = [limit](const std::string& encoding) { return encoding.size() <= limit; };
    // This tests zero lines with all chapters, the case the search below would leave untested.
    if (fits(encodedPrefix(0, chapters.size()))) {
        // With 10 lines of which 6 fit, the search tries 5, 8, 6 and 7 and returns 6.
        const auto lines = largestFitting(transcript.size(), [&](std::size_t count) {
            return fits(encodedPrefix(count, chapters.size()));
        });
        return encodedPrefix(lines, chapters.size());
    }
    // Even without a transcript the chapters are too long together, so they are dropped from the
    // end until the rest fits.
    const auto kept = largestFitting(
        chapters.size(), [&](std::size_t count) { return fits(encodedPrefix(0, count)); });
    std::string shortest = encodedPrefix(0, kept);
    // When `kept` is 0 nothing has shown yet that the text fits: title, language and privacy alone
    // can exceed the limit. The error then reports the size of this smallest form.
    if (fits(shortest)) return shortest;
    throw ClipShareError::metaTooLarge(static_cast<std::int64_t>(shortest.size()));
}

}  // namespace varn
