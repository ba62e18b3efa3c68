// Learning from the user's corrections of dictated texts, and the corrections log.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>

#include "varn/core/LocalGlossaryStore.h"
#include "varn/platform/Files.h"

namespace varn {

namespace {

constexpr const char* kCorrectionsFileName = "corrections.jsonl";

// Whole seconds since 1970, the fraction cut off; a time that is no number counts as 0.
std::int64_t wholeSeconds(Timestamp time) {
    if (!std::isfinite(time)) return 0;
    constexpr double kLimit = 9.2e18;
    return static_cast<std::int64_t>(std::trunc(std::clamp(time, -kLimit, kLimit)));
}

}  // namespace

std::filesystem::path LocalGlossaryStore::correctionsURL() const {
    return url().parent_path() / kCorrectionsFileName;
}

std::vector<LocalGlossaryStore::Learned> LocalGlossaryStore::learnCorrection(
    std::string_view raw, std::string_view polished, std::string_view corrected,
    const std::vector<CorrectionMapping>& pairs, std::string_view mode,
    std::optional<std::string_view> app) {
    const std::vector<Learned> learned = applyLearned(pairs);

    Json learnedList = Json::array();
    for (const Learned& record : learned) {
        Json entry = Json::object();
        entry["alias"] = record.aliasSet;
        entry["canonical"] = record.canonical;
        entry["heard"] = record.heard;
        learnedList.push_back(std::move(entry));
    }
    Json record = {
        {"app", app ? Json(std::string(*app)) : Json(nullptr)},
        {"clean", std::string(corrected)},
        {"glossary", load().terms},
        {"learned", std::move(learnedList)},
        {"mode", std::string(mode)},
        {"polished", std::string(polished)},
        {"raw", std::string(raw)},
        {"ts", wholeSeconds(env_.wallClock().now())},
    };
    appendCorrection(record);
    return learned;
}

void LocalGlossaryStore::appendCorrection(const Json& record) const {
    std::string line;
    try {
        line = json::dump(record) + "\n";
    } catch (const std::exception&) {
        return;  // a record that cannot be serialised writes nothing
    }
    const std::filesystem::path path = correctionsURL();
    try {
        files::createDirectories(path.parent_path());
    } catch (const std::exception&) {
        // The open below reports whether the folder is there after all.
    }
    // O_NONBLOCK: a FIFO in the file's place must not hang the caller; only a regular file
    // gets the line. A new file is created 0600 exactly; an existing one keeps its mode.
    constexpr int kAppend = O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK;
    int fd = ::open(path.c_str(), kAppend | O_CREAT | O_EXCL, files::kPrivateFileMode);
    if (fd >= 0) {
        (void)files::restrictToOwner(fd);
    } else if (errno == EEXIST) {
        fd = ::open(path.c_str(), kAppend);
    }
    if (fd < 0) return;
    const files::UniqueFd file(fd);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    // One write per line: with O_APPEND the line lands whole after every earlier line.
    ssize_t written = -1;
    do {
        written = ::write(file.get(), line.data(), line.size());
    } while (written < 0 && errno == EINTR);
}

}  // namespace varn
