/*
 * Lists and stats meeting files relative to one directory descriptor held for the object's life.
 * stems() reduces file names to sorted stems, while lists() and examine() go the other way and
 * build the names a stem may have. examine() decides between the sealed and the legacy file by the
 * errno that examineName() leaves behind.
 */
#include "MeetingFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "varn/meetings/MeetingArchive.h"

namespace varn {

MeetingFolder::MeetingFolder(const std::filesystem::path& dir)
    : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

std::optional<std::string_view> MeetingFolder::stemOf(std::string_view name) {
    if (name.empty() || name.front() == '.') return std::nullopt;
    // The last dot counts: "a.b.json" has the stem "a.b", and a name without a dot has none.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view extension = name.substr(dot + 1);
    if (extension != MeetingArchive::sealedExtension &&
        extension != MeetingArchive::legacyExtension) {
        return std::nullopt;
    }
    return name.substr(0, dot);
}

std::vector<std::string> MeetingFolder::stems() const {
    std::vector<std::string> out;
    if (!fd_) return out;
    struct CloseDir {
        void operator()(DIR* dir) const { ::closedir(dir); }
    };
    // The listing takes a descriptor of its own; this one stays for the stats.
    const int copy = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return out;
    // On success the DIR owns the duplicate and closedir() closes it; on failure it still has to
    // be closed here. Both descriptors share one read position, so a listing also moves that of
    // fd_, though not what fstatat() finds.
    const std::unique_ptr<DIR, CloseDir> dir(::fdopendir(copy));
    if (!dir) {
        ::close(copy);
        return out;
    }
    // readdir() returns null both at the end and on an error; only errno, cleared beforehand,
    // tells them apart.
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (const auto stem = stemOf(entry->d_name)) out.emplace_back(*stem);
    }
    // A folder that cannot be listed to its end counts as empty.
    if (errno != 0) return {};
    std::sort(out.begin(), out.end());
    // A stem with both a sealed and a legacy file was collected twice; sorting made the two
    // neighbours, which std::unique needs.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

bool MeetingFolder::lists(const std::string& stem) const {
    struct stat status {};
    for (const std::string_view extension :
         {MeetingArchive::sealedExtension, MeetingArchive::legacyExtension}) {
        const std::string name = stem + "." + std::string(extension);
        if (fd_ && ::fstatat(fd_.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
            return true;
    }
    return false;
}

std::optional<MeetingFolder::Seen> MeetingFolder::examine(const std::string& stem) const {
    if (!fd_) {
        // No system call has run on this path, so errno would otherwise be left from something
        // earlier.
        errno = ENOENT;
        return std::nullopt;
    }
    std::string name;
    name.reserve(stem.size() + 1 + MeetingArchive::sealedExtension.size());
    name.append(stem).append(".").append(MeetingArchive::sealedExtension);
    if (auto sealed = examineName(name, false)) return sealed;
    // Reads the errno of the failed fstatat(), so nothing that may change it can come in between.
    if (errno != ENOENT) return std::nullopt;
    // Keeps the stem and its dot: "m1.sealed" is cut to "m1." and becomes "m1.json" in the same
    // buffer.
    name.resize(stem.size() + 1);
    name.append(MeetingArchive::legacyExtension);
    return examineName(name, true);
}

std::optional<MeetingFolder::Seen> MeetingFolder::examineName(const std::string& name,
                                                              bool legacy) const {
    struct stat status {};
    if (::fstatat(fd_.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    if (S_ISLNK(status.st_mode)) {
        // The stamp must describe the target, whose content is what gets read. A dangling link
        // fails here with ENOENT, so examine() treats a dangling sealed link as missing and tries
        // the legacy file.
        if (::fstatat(fd_.get(), name.c_str(), &status, 0) != 0) return std::nullopt;
        return Seen{.stamp = files::stampOf(status), .legacy = legacy, .trustworthy = false};
    }
    return Seen{
        .stamp = files::stampOf(status), .legacy = legacy, .trustworthy = status.st_nlink == 1};
}

}  // namespace varn
