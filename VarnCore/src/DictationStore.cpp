#include "varn/core/DictationStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <utility>

#include "varn/core/VarnHome.h"
#include "varn/platform/Files.h"
#include "varn/platform/Json.h"
#include "varn/platform/Text.h"

namespace varn {

namespace {

// True when the file is empty or its last byte is a line feed. When that cannot be read the
// answer is true, so nothing is added on a guess.
bool endsWithLineFeed(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size <= 0) return true;
    char last = '\n';
    if (::pread(fd, &last, 1, st.st_size - 1) != 1) return true;
    return last == '\n';
}

// Appends one encoded line (ending in a line feed) with a single write, then synchronises the
// file. A last line left without its line feed (a write cut short by a crash) is closed first,
// so it cannot swallow the new entry; where the file can be written but not read, its last byte
// is unknown and the write always begins with a line feed (readers skip the empty line).
// Failures are ignored.
void appendLine(const std::filesystem::path& path, std::string_view line,
                const DictationStore::OpenFunction& open) {
    const auto openFile = [&](int flags) {
        return files::UniqueFd(open ? open(path.c_str(), flags, files::kPrivateFileMode)
                                    : ::open(path.c_str(), flags, files::kPrivateFileMode));
    };
    bool readable = true;
    files::UniqueFd fd = openFile(O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC);
    if (!fd) {
        readable = false;
        fd = openFile(O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC);
    }
    if (!fd) return;
    std::string bytes;
    if (!readable || !endsWithLineFeed(fd.get())) bytes.push_back('\n');
    bytes.append(line);
    (void)files::writeAll(fd.get(), bytes.data(), bytes.size());
    (void)::fsync(fd.get());
    (void)::close(fd.release());
}

}  // namespace

std::optional<std::string> DictationStore::Entry::encoded() const {
    OrderedJson object = OrderedJson::object();
    object["ts"] = ts;
    object["raw"] = raw;
    object["text"] = text;
    if (app) object["app"] = *app;
    if (mode) object["mode"] = *mode;
    if (stt) object["stt"] = *stt;
    if (recording) object["recording"] = *recording;
    object["status"] = status;
    try {
        return json::dump(object);
    } catch (const JsonError&) {
        return std::nullopt;  // a non-finite ts
    }
}

std::optional<DictationStore::Entry> DictationStore::Entry::decode(std::string_view line) {
    const std::optional<Json> value = json::parse(line);
    if (!value || !value->is_object()) return std::nullopt;
    try {
        Entry entry;
        entry.ts = json::requireDouble(*value, "ts");
        entry.raw = json::requireString(*value, "raw");
        entry.text = json::requireString(*value, "text");
        entry.app = json::optionalString(*value, "app");
        entry.mode = json::optionalString(*value, "mode");
        entry.stt = json::optionalString(*value, "stt");
        entry.recording = json::optionalString(*value, "recording");
        entry.status = json::requireString(*value, "status");
        return entry;
    } catch (const JsonError&) {
        return std::nullopt;
    }
}

DictationStore::DictationStore(std::filesystem::path url, OpenFunction open)
    : url_(std::move(url)), open_(std::move(open)) {}

DictationStore& DictationStore::shared() {
    static DictationStore instance(VarnHome::url() / "data" / "dictations.jsonl");
    return instance;
}

void DictationStore::append(const Entry& entry) {
    std::lock_guard guard(lock_);
    try {
        files::createDirectories(url_.parent_path());
    } catch (const std::exception&) {
        // The open below fails on its own when the folder is really missing.
    }
    std::optional<std::string> line = entry.encoded();
    if (!line) return;
    line->push_back('\n');
    appendLine(url_, *line, open_);
    (void)files::restrictToOwner(url_);
    trim();
}

std::vector<DictationStore::Entry> DictationStore::all() const {
    std::lock_guard guard(lock_);
    return readEntries();
}

std::optional<DictationStore::Entry> DictationStore::last() const {
    std::lock_guard guard(lock_);
    std::vector<Entry> entries = readEntries();
    if (entries.empty()) return std::nullopt;
    return std::move(entries.back());
}

std::vector<DictationStore::Entry> DictationStore::readEntries() const {
    std::string content;
    try {
        // Trimmed to a few hundred entries, the log stays far below the bound of whole
        // reads; a FIFO, a device or a larger file reads as empty.
        content = files::readRegularFile(url_);
    } catch (const std::exception&) {
        return {};
    }
    if (!text::isValidUTF8(content)) return {};
    // Only the line feed ends a line: the encoder escapes every control character inside a
    // string, so each appended entry is exactly one line, whatever its texts hold.
    std::vector<Entry> entries;
    std::string_view rest(content);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty()) continue;
        if (std::optional<Entry> entry = Entry::decode(line)) entries.push_back(std::move(*entry));
    }
    return entries;
}

void DictationStore::trim() const {
    const std::vector<Entry> entries = readEntries();
    if (entries.size() <= kTrimAbove) return;
    std::string data;
    for (std::size_t i = entries.size() - cap; i < entries.size(); ++i) {
        if (std::optional<std::string> line = entries[i].encoded()) {
            data.append(*line).push_back('\n');
        }
    }
    // A unique temporary name and a full sync: a crash mid-trim leaves the old log or the
    // whole new one, and a second writer can never share the temporary file.
    files::AtomicWriteOptions options;
    options.mode = files::kPrivateFileMode;
    try {
        files::writeAtomically(url_, data, options);
    } catch (const std::exception&) {
        // The log stays as it was.
    }
    (void)files::restrictToOwner(url_);
}

}  // namespace varn
