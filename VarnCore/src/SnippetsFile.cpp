/*
 * Turns the bytes of a JSON snippets document into entries, all or nothing. The options decide
 * whether the format tag is checked, whether an entry must carry its update time, and whether
 * entries marked deleted are left out. One malformed entry rejects the whole document, so a caller
 * never gets a partial list.
 */
#include "varn/core/SnippetsFile.h"

#include "varn/platform/Json.h"

namespace varn {

namespace {

SnippetsFile::Entry decodeEntry(const Json& object, const SnippetsFile::Options& options) {
    json::requireObject(object);
    SnippetsFile::Entry entry;
    entry.id = json::requireString(object, "id");
    entry.trigger = json::requireString(object, "trigger");
    entry.text = json::requireString(object, "text");
    if (options.updated == SnippetsFile::Updated::required) {
        entry.updated = json::requireDouble(object, "updated");
    }
    if (options.deleted == SnippetsFile::Deleted::dropped) {
        // A missing flag counts as not deleted.
        entry.deleted = json::optionalBool(object, "deleted").value_or(false);
    }
    return entry;
}

}  // namespace

std::optional<std::vector<SnippetsFile::Entry>> SnippetsFile::decode(std::string_view bytes,
                                                                     const Options& options) {
    const std::optional<Json> document = json::parse(bytes);
    if (!document || !document->is_object()) return std::nullopt;
    try {
        if (options.format == Format::required &&
            json::requireString(*document, "format") != kFormat) {
            return std::nullopt;
        }
        const Json& list = json::require(*document, "snippets");
        if (!list.is_array()) return std::nullopt;
        std::vector<Entry> entries;
        entries.reserve(list.size());
        for (const Json& item : list) {
            Entry entry = decodeEntry(item, options);
            if (!entry.deleted) entries.push_back(std::move(entry));
        }
        return entries;
    } catch (const JsonError&) {
        // A missing or mistyped field in any entry lands here, and the entries decoded so far are
        // discarded with it.
        return std::nullopt;
    }
}

}  // namespace varn
