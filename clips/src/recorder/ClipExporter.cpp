#include "varn/recorder/ClipExporter.h"

#include <sys/stat.h>

#include <system_error>

#include "varn/platform/Uuid.h"

namespace varn::ClipExporter {

namespace {

std::string describe(ExportError::Code code, const std::string& detail) {
    switch (code) {
        case ExportError::Code::reader:
            return "Lesen fehlgeschlagen: " + detail;
        case ExportError::Code::noVideo:
            return "Clip hat keine Videospur";
        case ExportError::Code::pixelBuffer:
            return "Für den Export ließ sich kein Bildpuffer anlegen. Der Clip ist unverändert, "
                   "bitte erneut exportieren.";
    }
    return {};
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The modification time of the entry itself (a symbolic link is not followed), in seconds
// since 1970; no value when it cannot be read.
std::optional<double> modificationTime(const Path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return static_cast<double>(status.st_mtim.tv_sec) +
           static_cast<double>(status.st_mtim.tv_nsec) * 1e-9;
}

// Normalised without a trailing separator, so "a/b/" and "a/./b" name the same folder.
Path standardized(const Path& path) {
    Path normal = path.lexically_normal();
    if (normal.has_relative_path() && !normal.has_filename()) normal = normal.parent_path();
    return normal;
}

}  // namespace

ExportError::ExportError(Code code, std::string detail)
    : Error(describe(code, detail)), code_(code), detail_(std::move(detail)) {}

void Result::discard() const {
    std::error_code ignored;
    std::filesystem::remove(url, ignored);
}

void pruneStaleShares(const Path& folder, double olderThan, double now) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return;
    for (auto it = std::move(entries); it != std::filesystem::directory_iterator();) {
        const Path path = it->path();
        const std::string name = path.filename().string();
        bool remove = false;
        if (name == kLegacyShareName) {
            remove = true;
        } else if ((startsWith(name, kSharePrefix) || startsWith(name, kPartialPrefix)) &&
                   endsWith(name, kShareSuffix)) {
            const auto modified = modificationTime(path);
            remove = !modified || now - *modified > olderThan;
        }
        if (remove) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
        it.increment(error);
        if (error) return;
    }
}

bool isShareFile(const Path& file, const ClipPackage& package) {
    const Path normal = file.lexically_normal();
    if (standardized(normal.parent_path()) != standardized(package.url)) return false;
    const std::string name = normal.filename().string();
    if (name.size() < kSharePrefix.size() + kShareSuffix.size() ||
        !startsWith(name, kSharePrefix) || !endsWith(name, kShareSuffix))
        return false;
    return uuid::isValid(std::string_view(name).substr(
        kSharePrefix.size(), name.size() - kSharePrefix.size() - kShareSuffix.size()));
}

}  // namespace varn::ClipExporter
