/*
 * Reads and writes a JSON settings file with one flag and two lists of strings. load is all or
 * nothing: a failed read or an unusable value gives default settings, not a mix of defaults and
 * file content. save reports failures by exception instead.
 */
#include "varn/core/MCPAccessSettings.h"

#include <sys/stat.h>

#include "varn/core/VarnHome.h"
#include "varn/platform/Files.h"
#include "varn/platform/Json.h"

namespace varn {

namespace {

// Its exceptions end in load's catch, so one bad list discards the whole file.
std::vector<std::string> stringList(const Json& object, const char* key) {
    const Json& value = json::require(object, key);
    if (!value.is_array()) throw JsonError(std::string("Expected an array for ") + key);
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const Json& item : value)
        out.push_back(json::asString(item, key));
    return out;
}

}  // namespace

std::filesystem::path MCPAccessSettings::defaultURL() {
    return VarnHome::url() / fileName;
}

const std::vector<std::string>& MCPAccessSettings::builtinLabels() {
    static const std::vector<std::string> labels{"Kunde"};
    return labels;
}

MCPAccessSettings MCPAccessSettings::load(const std::filesystem::path& url) {
    try {
        const std::optional<Json> document = json::parse(files::readRegularFile(url));
        if (!document || !document->is_object()) return {};
        MCPAccessSettings settings;
        const Json& dictations = json::require(*document, "dictations");
        if (!dictations.is_boolean()) return {};
        settings.dictations = dictations.get<bool>();
        settings.protectedApps = stringList(*document, "protectedApps");
        settings.protectedLabels = stringList(*document, "protectedLabels");
        return settings;
    } catch (const std::exception&) {
        return {};
    }
}

void MCPAccessSettings::save(const std::filesystem::path& url) const {
    // A bare file name has no parent, and there is then no folder to create.
    if (url.has_parent_path()) files::createDirectories(url.parent_path());
    const Json document{{"dictations", dictations},
                        {"protectedApps", protectedApps},
                        {"protectedLabels", protectedLabels}};
    const std::string text = json::dump(document, json::Layout::pretty);
    files::AtomicWriteOptions options;
    options.mode = files::kPrivateFileMode;
    files::writeAtomically(url, text, options);
    // The new content is already in place here, so this exception means that only restricting the
    // file to its owner failed.
    if (!files::restrictToOwner(url)) throwFileError(url, "chmod");
}

}  // namespace varn
