/*
 * Keeps the sections that map sample positions in a track file to times, and places them as JSON
 * beside the track. begin() gets the position and time of each buffer and adds a section only
 * where the time departs from what the last section predicts. encoded() writes the form that
 * read() parses.
 */
#include "varn/capture/AudioTimeline.h"

#include <cmath>

#include "varn/platform/Files.h"
#include "varn/platform/Json.h"

namespace varn {

namespace {

void dropSuffix(std::string& name, std::string_view suffix) {
    if (name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.resize(name.size() - suffix.size());
}

}  // namespace

// The order of the two cuts matters: "mic.wav.part" loses ".part" and then ".wav", so it shares
// "mic.timeline.json" with "mic.wav".
std::filesystem::path AudioTimeline::url(const std::filesystem::path& trackFile) {
    std::string name = trackFile.filename().string();
    dropSuffix(name, ".part");
    dropSuffix(name, ".wav");
    return trackFile.parent_path() / (name + ".timeline.json");
}

// All or nothing: an unreadable file, a single malformed entry or an empty list gives nullopt,
// never a partial timeline.
std::optional<AudioTimeline> AudioTimeline::read(const std::filesystem::path& trackFile) {
    try {
        const auto document = json::parse(files::readRegularFile(url(trackFile)));
        if (!document) return std::nullopt;
        json::requireObject(*document);
        const Json& list = json::require(*document, "sections");
        if (!list.is_array()) return std::nullopt;
        AudioTimeline timeline;
        for (const Json& entry : list) {
            json::requireObject(entry);
            timeline.sections.push_back(
                {json::requireInt(entry, "sample"), json::requireDouble(entry, "t")});
        }
        if (timeline.sections.empty()) return std::nullopt;
        return timeline;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Returns true when the sections changed and need storing. At a rate of 16000, a section at sample
// 0 and time 10 predicts time 12 for sample 32000; a time within `tolerance` of that adds nothing.
bool AudioTimeline::begin(std::int64_t sample, double t) {
    if (!sections.empty()) {
        Section& last = sections.back();
        const double expected = last.t + static_cast<double>(sample - last.sample) / rate;
        if (std::fabs(expected - t) <= tolerance) return false;
        // The last section covers no samples yet, so its time is replaced; a second section at the
        // same sample would be ambiguous.
        if (sample == last.sample) {
            last.t = t;
            return true;
        }
    }
    sections.push_back({sample, t});
    return true;
}

std::string AudioTimeline::encoded() const {
    Json list = Json::array();
    for (const auto& section : sections)
        list.push_back(Json{{"sample", section.sample}, {"t", section.t}});
    return json::dump(Json{{"sections", std::move(list)}});
}

}  // namespace varn
